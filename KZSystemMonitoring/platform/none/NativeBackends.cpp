// installNativeBackends for the null backend: it reads no root, so there is nothing to install
// over one, live or recorded.

#include <cerrno>

#include "platform/Platform.h"

namespace kz::platform {

std::unique_ptr<NativeBackends> installNativeBackends(const std::string&, const std::string&) {
    errno = ENOSYS;
    return nullptr;
}

}  // namespace kz::platform
