#pragma once

// libplist, opened on first use rather than linked: only the property-list parser and the
// Serial ATA report use it, and a program that parses no property list (most kzsysmon commands)
// then maps no libplist at all. Shared by parsers/ and foundation/.

#include <plist/plist.h>

namespace kz::platform::linux_backend {

// The libplist functions this backend calls, by their names without "plist_".
#define KZ_PLIST_FUNCTIONS(X)                                                                                  \
    X(array_append_item) X(array_get_size) X(array_new_iter) X(array_next_item) X(compare_node_value)          \
    X(dict_get_size) X(dict_new_iter) X(dict_next_item) X(dict_set_item) X(free) X(from_memory)                \
    X(get_bool_val) X(get_data_val) X(get_date_val) X(get_node_type) X(get_real_val) X(get_string_ptr)         \
    X(get_uid_val) X(get_uint_val) X(is_binary) X(new_array) X(new_dict) X(new_string) X(new_uint) X(to_bin)   \
    X(to_bin_free) X(to_xml) X(to_xml_free)

struct PlistLibrary {
#define KZ_PLIST_MEMBER(name) decltype(&::plist_##name) name = nullptr;
    KZ_PLIST_FUNCTIONS(KZ_PLIST_MEMBER)
#undef KZ_PLIST_MEMBER
};

// The library, opened once for the process; null when it cannot be opened or lacks one of the
// functions, which each caller answers with its absent result.
const PlistLibrary* plistLibrary();

// The library where a caller has already seen plistLibrary() answer: a node exists only then.
inline const PlistLibrary& libplist() { return *plistLibrary(); }

}  // namespace kz::platform::linux_backend
