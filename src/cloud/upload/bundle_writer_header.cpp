// The header block's layout: name at 0 (100 bytes, no NUL needed when full),
// mode 100, uid 108, gid 116, size 124, mtime 136, checksum 148, type 156,
// magic 257, version 263, prefix 345 (155 bytes); every other byte zero.
#include "cloud/upload/bundle_writer_header.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstring>
#include <optional>

namespace quenmarrow::cloud::upload {
namespace {

constexpr std::size_t kNameBytes = 100;
constexpr std::size_t kPrefixBytes = 155;
constexpr std::size_t kChecksumOffset = 148;

struct SplitPath {
    std::string_view prefix;
    std::string_view name;
};

// The last slash that leaves a prefix of 1..155 bytes and a name of 1..100 bytes.
std::optional<SplitPath> split_path(std::string_view path) {
    if (path.size() <= kNameBytes) return SplitPath{{}, path};
    for (std::size_t slash = path.rfind('/'); slash != std::string_view::npos && slash > 0;
         slash = path.rfind('/', slash - 1)) {
        const std::size_t name = path.size() - slash - 1;
        if (name > kNameBytes) break;  // every earlier slash leaves a longer name
        if (slash <= kPrefixBytes && name >= 1) return SplitPath{path.substr(0, slash), path.substr(slash + 1)};
    }
    return std::nullopt;
}

void put(BundleHeader header, std::size_t offset, std::string_view bytes) {
    std::memcpy(header.data() + offset, bytes.data(), bytes.size());
}

}  // namespace

CoreError path_does_not_fit(std::string_view path) {
    return CoreError(fmt::format("Path does not fit in a skill bundle: {}", path));
}

Result<void> write_octal(BundleHeader header, std::size_t offset, std::uint64_t value, std::size_t width) {
    if (width < 2 || offset + width > header.size()) return fail(std::string(kBundleFieldOverflow));
    char digits[22];  // any 64-bit value in octal
    std::size_t filled = 0;
    std::uint64_t rest = value;
    do {
        digits[filled++] = static_cast<char>('0' + (rest & 7));
        rest >>= 3;
    } while (rest != 0);
    const std::size_t count = width - 1;
    if (filled > count) return fail(std::string(kBundleFieldOverflow));
    char* field = header.data() + offset;
    std::fill(field, field + count - filled, '0');
    std::reverse_copy(digits, digits + filled, field + count - filled);
    field[count] = '\0';
    return {};
}

Result<void> write_file_header(BundleHeader header, std::string_view path, std::uint64_t size, bool executable) {
    const auto split = split_path(path);
    if (!split) return fail(path_does_not_fit(path));
    std::fill(header.begin(), header.end(), '\0');
    put(header, 0, split->name);
    put(header, 345, split->prefix);
    QM_TRY(write_octal(header, 100, executable ? 0755 : 0644, 8));
    QM_TRY(write_octal(header, 108, 0, 8));
    QM_TRY(write_octal(header, 116, 0, 8));
    QM_TRY(write_octal(header, 124, size, 12));
    QM_TRY(write_octal(header, 136, 0, 12));
    put(header, kChecksumOffset, "        ");
    header[156] = '0';
    put(header, 257, std::string_view("ustar\0", 6));
    put(header, 263, "00");
    std::uint64_t sum = 0;
    for (char c : header) sum += static_cast<unsigned char>(c);
    // 512 bytes of at most 255 stay below 8^6; kept as a guard on the layout.
    if (sum >= 01000000) return fail(std::string(kBundleChecksumOverflow));
    QM_TRY(write_octal(header, kChecksumOffset, sum, 7));
    header[kChecksumOffset + 7] = ' ';
    return {};
}

}  // namespace quenmarrow::cloud::upload
