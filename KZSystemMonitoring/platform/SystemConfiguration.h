#pragma once

// The SystemConfiguration calls the library makes. Create and Copy results belong to the caller
// (here: returned by value); every call fails by an absent result or false.

#include <cstdint>
#include <optional>
#include <string>

namespace kz::platform {

// An open dynamic store session; null stands for "no handle" where a call accepts that.
struct SCDynamicStore;
using SCDynamicStoreRef = SCDynamicStore*;
using CFStringEncoding = std::uint32_t;

class SystemConfiguration {
public:
    virtual ~SystemConfiguration() = default;

    // SCDynamicStoreCopyComputerName: the computer name, absent when there is none. The store may
    // be null (a temporary session is used); nameEncoding, when not null, receives the encoding.
    virtual std::optional<std::string> SCDynamicStoreCopyComputerName(SCDynamicStoreRef store,
                                                                      CFStringEncoding* nameEncoding) = 0;
};

}  // namespace kz::platform
