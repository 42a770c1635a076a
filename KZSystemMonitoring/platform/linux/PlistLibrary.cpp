#include "platform/linux/PlistLibrary.h"

#include <dlfcn.h>

#include <optional>

namespace kz::platform::linux_backend {
namespace {

std::optional<PlistLibrary> openPlist() {
    // By the soname the build found, so a library of another major version is never taken.
    void* handle = ::dlopen(KZ_LIBPLIST_SONAME, RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) return std::nullopt;
    PlistLibrary library;
    bool complete = true;
#define KZ_PLIST_LOOKUP(name)                                                                       \
    library.name = reinterpret_cast<decltype(library.name)>(::dlsym(handle, "plist_" #name));      \
    complete = complete && library.name != nullptr;
    KZ_PLIST_FUNCTIONS(KZ_PLIST_LOOKUP)
#undef KZ_PLIST_LOOKUP
    if (!complete) {
        ::dlclose(handle);
        return std::nullopt;
    }
    return library;  // the handle stays open for the life of the process
}

}  // namespace

const PlistLibrary* plistLibrary() {
    static const std::optional<PlistLibrary> library = openPlist();
    return library ? &*library : nullptr;
}

}  // namespace kz::platform::linux_backend
