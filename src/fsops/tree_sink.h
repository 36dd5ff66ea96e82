// TreeSink: the one road by which staged trees (archives, downloads, local
// imports) are written, relative to the sink's root; and ByteReader, the source
// of one file's bytes. HeldWriter is the implementation.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string_view>

#include "error/core_error.h"

namespace quenmarrow::fsops {

class ByteReader {
public:
    virtual ~ByteReader() = default;
    // Up to `size` bytes into `buffer`; 0 at the end.
    virtual Result<std::size_t> read(char* buffer, std::size_t size) = 0;
};

class TreeSink {
public:
    virtual ~TreeSink() = default;
    // Makes sure the folder exists, creating each folder of the path the sink has not made.
    virtual Result<void> create_dir(std::string_view relative) = 0;
    // A new file filled from `reader`; returns the bytes written.
    virtual Result<std::uint64_t> create_file(std::string_view relative, ByteReader& reader, bool executable) = 0;
    // The whole source tree copied into the sink's root.
    virtual Result<void> copy_tree_from(const std::filesystem::path& source) = 0;
};

}  // namespace quenmarrow::fsops
