// The property-list parser replays the inputs fuzzing once found harmful, and crafted malformed
// documents: none may crash or abort, and each malformed one is absent.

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
        const auto value = parse(bytes);
        (void)value.description();  // must neither crash nor abort
        // Crafted malformed documents: each must be absent, never a partly right value.
        if (entry.path().filename().string().starts_with("absent-")) {
            EXPECT_TRUE(value.isAbsent()) << entry.path();
        }
        ++seen;
    }
    EXPECT_GT(seen, 0);
}

}  // namespace
