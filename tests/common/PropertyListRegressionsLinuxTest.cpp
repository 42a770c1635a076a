// The property-list parser replays the inputs fuzzing once found harmful: each must neither
// crash nor abort.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "platform/linux/parsers/PropertyListParsing.h"

namespace {

kz::PropertyListValue parse(const std::string& text) {
    return kz::platform::linux_backend::parsers::parsePropertyList(
        {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()});
}

TEST(PropertyListLinux, FuzzFindingsStayFixed) {
    const std::string dir = std::string(KZ_FIXTURES_DIR) + "/regressions/property_list";
    int seen = 0;
    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
        std::ifstream in(entry.path(), std::ios::binary);
        std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        (void)parse(bytes).description();  // must neither crash nor abort
        ++seen;
    }
    EXPECT_GT(seen, 0);
}

}  // namespace
