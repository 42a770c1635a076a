#pragma once

// Ownership of a libplist node: plist_free releases a node and everything below it, so one
// handle owns a whole tree. Shared by the parser and every backend that builds a property list.

#include <memory>

#include "platform/linux/PlistLibrary.h"

namespace kz::platform::linux_backend::parsers {

struct PlistFree {
    void operator()(plist_t node) const { libplist().free(node); }
};

// A node tree owned by its handle; a tree handed to a container (plist_dict_set_item,
// plist_array_append_item) is release()d, since the container frees it from then on.
using UniquePlist = std::unique_ptr<void, PlistFree>;

}  // namespace kz::platform::linux_backend::parsers
