// resolv.conf and systemd-resolved's per-link files.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "platform/linux/parsers/ResolvConf.h"

// Every input goes through all three parsers, even when an earlier one finds nothing in it;
// results are dropped, so only crashes, hangs or sanitizer reports fail.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    namespace p = kz::platform::linux_backend::parsers;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    (void)p::parseResolvConf(text);
    (void)p::parseResolvedLinkDns(text);
    (void)p::parseNameserverAddress(text);
    return 0;
}
