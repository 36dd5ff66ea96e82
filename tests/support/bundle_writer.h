// A revision bundle writer of the tests' own, independent of the product's:
// the fixed ustar layout (11 octal digits of size, modes 0755/0644, zero ids and
// times, prefix split at the last usable slash) and header blocks with any
// bytes at any offset, for hostile bundles. libarchive writes the entry kinds
// that only another writer makes (links, devices, FIFOs, PAX, GNU long names).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace quenmarrow::testing::bundle {

struct File {
    std::string path;
    std::string data;
    bool executable = false;
};

// A sealed header as the bundle layout writes it; the path is split into
// prefix and name when it is longer than 100 bytes.
std::string header(std::string_view path, std::uint64_t size, char type = '0', unsigned mode = 0644);
// Overwrites bytes of a header (within its 512 bytes); reseal to keep the checksum right.
void put(std::string& header, std::size_t offset, std::string_view bytes);
void seal(std::string& header);
// Header, data, zero padding to the next block.
std::string entry(const std::string& header, std::string_view data);
std::string file_entry(const File& file);
std::string folder_entry(std::string_view path);
std::string end_marker();
// The files in the given order, then the end marker.
std::string pack(const std::vector<File>& files);
// Every regular file below `folder`, sorted by path.
std::vector<File> files_of(const std::string& folder);

enum class ForeignKind { HardLink, CharDevice, BlockDevice, Fifo, PaxLongPath, GnuLongName };
// One entry of that kind (then "SKILL.md") written by libarchive, with no record padding.
std::string foreign_bundle(ForeignKind kind);

}  // namespace quenmarrow::testing::bundle
