// The fields of one 512-byte ustar header block, each read only within its
// width: name 100, mode 8, size 12, checksum 8, type 1, magic 6, version 2,
// prefix 155. Nothing here interprets extension records.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quenmarrow::cloud::download {

class UstarHeader {
public:
    // `block` holds at least 512 bytes.
    explicit UstarHeader(std::string_view block) : block_(block.substr(0, 512)) {}

    bool all_zero() const;
    // The size field up to its first NUL or space: an optional "+" and octal
    // digits, below 2^64 - 511; none otherwise.
    std::optional<std::uint64_t> size() const;
    // The stored checksum equals the sum of the block with its checksum field as spaces.
    bool checksum_matches() const;
    bool is_ustar() const;
    char type() const { return block_[156]; }
    // Unreadable modes are none.
    std::optional<std::uint64_t> mode() const;
    // Name, preceded by prefix and "/" when the prefix is not empty; each up to its first NUL.
    std::string path() const;

private:
    std::string_view field(std::size_t offset, std::size_t width) const {
        return block_.substr(offset, width);
    }

    std::string_view block_;
};

// Octal digits of `field` up to its first NUL or space; an optional leading "+".
std::optional<std::uint64_t> octal_field(std::string_view field);

}  // namespace quenmarrow::cloud::download
