// The layout's writer and libarchive's, for the download tests and the fuzz
// starting corpus. Failures here are faults of the test itself, so they throw.
#include "support/bundle_writer.h"

#include <archive.h>
#include <archive_entry.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace quenmarrow::testing::bundle {

namespace {

// Builds tar archives in memory as strings of 512-byte blocks, by two routes. Hand-built archives
// start from a zeroed header whose path is split and whose numbers are written as octal text, with
// the checksum computed last; data, zero padding and an end marker follow. A test may overwrite
// bytes of a finished header and then choose whether to seal it again. The other route hands the
// entries to libarchive, whose write callback appends to the returned string.
void octal(std::string& block, std::size_t offset, std::uint64_t value, std::size_t width) {
    char text[32];
    std::snprintf(text, sizeof text, "%0*llo", static_cast<int>(width - 1),
                  static_cast<unsigned long long>(value));
    std::string digits(text);
    if (digits.size() != width - 1) throw std::runtime_error("bundle field overflowed");
    block.replace(offset, width - 1, digits);
    block[offset + width - 1] = '\0';
}

// Tries slashes from the right, so the first fit has the longest prefix and the shortest name.
// With 150 bytes, a slash, 9 bytes, a slash and 5 bytes, the slash at 160 is past the 155 limit,
// so the one at 150 is used and the name is 15 bytes. A trailing slash is passed over because it
// would leave an empty name. Stopping at slash 0 rules out an empty prefix and keeps `slash - 1`
// from wrapping.
std::pair<std::string, std::string> split(std::string_view path) {
    if (path.size() <= 100) return {"", std::string(path)};
    for (std::size_t slash = path.rfind('/'); slash != std::string_view::npos && slash > 0;
         slash = path.rfind('/', slash - 1)) {
        std::size_t name = path.size() - slash - 1;
        if (slash <= 155 && name >= 1 && name <= 100)
            return {std::string(path.substr(0, slash)), std::string(path.substr(slash + 1))};
    }
    throw std::runtime_error("path does not fit a bundle header");
}

}  // namespace

// The size is only recorded, not checked against any data, so a header can announce a length its
// entry does not have.
std::string header(std::string_view path, std::uint64_t size, char type, unsigned mode) {
    std::string block(512, '\0');
    auto [prefix, name] = split(path);
    block.replace(0, name.size(), name);
    block.replace(345, prefix.size(), prefix);
    octal(block, 100, mode, 8);
    octal(block, 108, 0, 8);
    octal(block, 116, 0, 8);
    octal(block, 124, size, 12);
    octal(block, 136, 0, 12);
    block[156] = type;
    // The explicit length keeps the NUL in the string. Without it the text would be 5 bytes
    // replacing 6, and the block would shrink and shift every later field.
    block.replace(257, 6, std::string("ustar\0", 6));
    block.replace(263, 2, "00");
    // Must come last, since the checksum covers every field set above.
    seal(block);
    return block;
}

// Replaces exactly as many bytes as it inserts, so the block stays 512 bytes long. The checksum is
// left as it was.
void put(std::string& header, std::size_t offset, std::string_view bytes) {
    if (offset + bytes.size() > 512) throw std::runtime_error("outside the header");
    header.replace(offset, bytes.size(), bytes);
}

void seal(std::string& header) {
    // The checksum field counts as eight spaces while summing. Resetting it here also makes
    // sealing repeatable: a second call gives the same result.
    header.replace(148, 8, 8, ' ');
    unsigned sum = 0;
    // Bytes from 0x80 up must add as 128 to 255, not as negative values. The largest possible sum,
    // 512 * 255 = 130560, is 377000 in octal and so fits the six digits.
    for (unsigned char c : header) sum += c;
    char text[8];
    std::snprintf(text, sizeof text, "%06o", sum);
    header.replace(148, 6, text);
    header[154] = '\0';
    header[155] = ' ';
}

std::string entry(const std::string& header, std::string_view data) {
    std::string out = header;
    out.append(data);
    // The outer remainder avoids a whole extra block when the data already ends on a boundary: 513
    // bytes get 511 zeros, while 0 or 512 bytes get none.
    out.append((512 - data.size() % 512) % 512, '\0');
    return out;
}

std::string file_entry(const File& file) {
    return entry(header(file.path, file.data.size(), '0', file.executable ? 0755 : 0644), file.data);
}

// A folder has size 0 and no data, so its header alone is the complete entry.
std::string folder_entry(std::string_view path) { return header(path, 0, '5', 0755); }

std::string end_marker() { return std::string(1024, '\0'); }

std::string pack(const std::vector<File>& files) {
    std::string out;
    for (const auto& file : files) out += file_entry(file);
    return out + end_marker();
}

// Paths are relative to `folder` with forward slashes, ready to be passed to pack().
std::vector<File> files_of(const std::string& folder) {
    std::vector<File> files;
    for (const auto& item : std::filesystem::recursive_directory_iterator(folder)) {
        // The symlink test is needed because is_regular_file() follows links and would accept a
        // link to a file.
        if (item.is_symlink() || !item.is_regular_file()) continue;
        std::ifstream in(item.path(), std::ios::binary);
        std::stringstream data;
        data << in.rdbuf();
        auto perms = item.status().permissions();
        // Any one execute bit is enough, so a file with mode 0645 is packed as 0755.
        bool executable = (perms & (std::filesystem::perms::owner_exec | std::filesystem::perms::group_exec |
                                    std::filesystem::perms::others_exec)) != std::filesystem::perms::none;
        files.push_back(
            {std::filesystem::relative(item.path(), folder).generic_string(), data.str(), executable});
    }
    // Directory iteration has no specified order; sorting makes the packed bytes repeatable.
    std::sort(files.begin(), files.end(), [](const File& a, const File& b) { return a.path < b.path; });
    return files;
}

std::string foreign_bundle(ForeignKind kind) {
    std::string out;
    archive* writer = archive_write_new();
    bool gnu = kind == ForeignKind::GnuLongName;
    bool pax = kind == ForeignKind::PaxLongPath;
    if (gnu)
        archive_write_set_format_gnutar(writer);
    else if (pax)
        archive_write_set_format_pax(writer);
    else
        archive_write_set_format_ustar(writer);
    // A last block size of 1 stops libarchive from padding the output to a full record.
    archive_write_set_bytes_in_last_block(writer, 1);
    auto write = [](archive*, void* user, const void* buffer, size_t length) -> la_ssize_t {
        static_cast<std::string*>(user)->append(static_cast<const char*>(buffer), length);
        return static_cast<la_ssize_t>(length);
    };
    if (archive_write_open(writer, &out, nullptr, write, nullptr) != ARCHIVE_OK)
        throw std::runtime_error("libarchive would not open");
    auto add = [&](const std::string& path, unsigned type, const std::string& data, const char* hardlink) {
        archive_entry* item = archive_entry_new();
        archive_entry_set_pathname(item, path.c_str());
        archive_entry_set_filetype(item, type);
        archive_entry_set_perm(item, 0644);
        archive_entry_set_size(item, static_cast<la_int64_t>(data.size()));
        if (hardlink) archive_entry_set_hardlink(item, hardlink);
        if (type == AE_IFCHR || type == AE_IFBLK) archive_entry_set_rdev(item, makedev(1, 3));
        // Warnings throw too, since anything but ARCHIVE_OK is refused.
        if (archive_write_header(writer, item) != ARCHIVE_OK) throw std::runtime_error("libarchive header");
        if (!data.empty()) archive_write_data(writer, data.data(), data.size());
        archive_entry_free(item);
    };
    // With ".md" this makes a 123-byte name without a slash, too long for the 100-byte name field
    // and impossible to split, so the PAX and GNU formats must use their long-name extensions.
    std::string deep(120, 'd');
    switch (kind) {
        case ForeignKind::HardLink:
            add("docs.md", AE_IFREG, "x", nullptr);
            // The link target is written first, and the link itself carries no data.
            add("again.md", AE_IFREG, "", "docs.md");
            break;
        case ForeignKind::CharDevice:
            add("null", AE_IFCHR, "", nullptr);
            break;
        case ForeignKind::BlockDevice:
            add("disk", AE_IFBLK, "", nullptr);
            break;
        case ForeignKind::Fifo:
            add("pipe", AE_IFIFO, "", nullptr);
            break;
        case ForeignKind::PaxLongPath:
        case ForeignKind::GnuLongName:
            add(deep + ".md", AE_IFREG, "long", nullptr);
            break;
    }
    add("SKILL.md", AE_IFREG, "---\nname: x\n---\n", nullptr);
    // Closing writes what is still pending and the archive's end into `out`, so it has to precede
    // the return.
    archive_write_close(writer);
    archive_write_free(writer);
    return out;
}

}  // namespace quenmarrow::testing::bundle
