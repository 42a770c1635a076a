#pragma once

// The dashboard's files, embedded at build time (cmake/KZEmbedFiles.cmake writes the array from
// tools/kzsysmon/serve/dashboard/ and the chart library's npm package).

#include <cstddef>
#include <string_view>

namespace kzsysmon::serve::assets {

struct EmbeddedFile {
    std::string_view path;  // as served: "/" or "/assets/NAME"
    std::string_view type;  // Content-Type
    std::string_view body;
};

extern const EmbeddedFile kEmbeddedFiles[];
extern const std::size_t kEmbeddedFileCount;

}  // namespace kzsysmon::serve::assets
