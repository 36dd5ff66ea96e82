// ustar headers: octal fields, checksum over the block with its own field as
// spaces. Names longer than the 100-byte field are cut there unless a GNU or
// pax long-name header carries them whole.
#include "support/tar_writer.h"

#include <archive_entry.h>
#include <gtest/gtest.h>

#include <algorithm>

namespace quenmarrow::testing {

namespace {

// Answering the full length tells libarchive that the whole buffer was taken.
la_ssize_t append_output(archive*, void* user, const void* buffer, size_t length) {
    static_cast<std::string*>(user)->append(static_cast<const char*>(buffer), length);
    return static_cast<la_ssize_t>(length);
}

// Fills width - 1 digits from the right, zero padded, and ends them with a NUL: mode 0644 in width
// 8 becomes 0000644 and a NUL. Digits that do not fit are dropped, so the caller must pick a field
// wide enough.
void put_octal(std::string& block, std::size_t offset, std::size_t width, std::uint64_t value) {
    std::string digits(width - 1, '0');
    for (std::size_t i = width - 1; i-- > 0 && value;) {
        digits[i] = static_cast<char>('0' + (value & 7));
        value >>= 3;
    }
    block.replace(offset, width - 1, digits);
    block[offset + width - 1] = '\0';
}

// The binary form for numbers too big for octal: big-endian bytes filled from the right, with 0x80
// in the first byte as the marker. For 1 << 33 in width 12, byte 7 of the field is 2 and the other
// value bytes are 0.
void put_base256(std::string& block, std::size_t offset, std::size_t width, std::uint64_t value) {
    for (std::size_t i = width; i-- > 1;) {
        block[offset + i] = static_cast<char>(value & 0xff);
        value >>= 8;
    }
    block[offset] = static_cast<char>(0x80);
}

}  // namespace

GzipStream::GzipStream() : writer_(archive_write_new()) {
    archive_write_set_format_raw(writer_);
    archive_write_add_filter_gzip(writer_);
    // Keeps libarchive from padding the last block, which would leave zeros after the gzip
    // trailer.
    archive_write_set_bytes_in_last_block(writer_, 1);
    EXPECT_EQ(archive_write_open(writer_, &out_, nullptr, append_output, nullptr), ARCHIVE_OK);
    // The raw format takes its data as a single file entry, so a header must precede the first
    // write.
    archive_entry* entry = archive_entry_new();
    archive_entry_set_pathname(entry, "raw");
    archive_entry_set_filetype(entry, AE_IFREG);
    EXPECT_EQ(archive_write_header(writer_, entry), ARCHIVE_OK);
    archive_entry_free(entry);
}

GzipStream::~GzipStream() { archive_write_free(writer_); }

void GzipStream::write(std::string_view bytes) {
    // libarchive may take fewer bytes than offered, so the rest is offered again; a zero or an
    // error leaves through the assertion instead of looping on.
    while (!bytes.empty()) {
        la_ssize_t written = archive_write_data(writer_, bytes.data(), bytes.size());
        ASSERT_GT(written, 0) << archive_error_string(writer_);
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
}

void GzipStream::write_repeated(char byte, std::uint64_t count) {
    std::string block(1 << 20, byte);
    while (count > 0) {
        std::size_t part = count < block.size() ? static_cast<std::size_t>(count) : block.size();
        write(std::string_view(block).substr(0, part));
        count -= part;
    }
}

std::string GzipStream::finish() {
    // Closing flushes what the filter still holds into out_, so it comes before the move, and
    // nothing can be written afterwards.
    EXPECT_EQ(archive_write_close(writer_), ARCHIVE_OK);
    return std::move(out_);
}

std::string pax_record(std::string_view key, std::string_view value) {
    std::string body = " " + std::string(key) + "=" + std::string(value) + "\n";
    // The length counts its own digits, so it is raised until it fits: for path=ab the body is 9
    // bytes, 10 fails because 2 + 9 is 11, and 11 holds.
    std::size_t length = body.size() + 1;
    while (std::to_string(length).size() + body.size() != length) ++length;
    return std::to_string(length) + body;
}

// A size already on a block boundary gets no padding: 512 gives 0 bytes, 513 gives 511.
std::string padding_for(std::uint64_t size) { return std::string((512 - size % 512) % 512, '\0'); }

std::string RawTar::header_block(std::string_view name, char type, std::uint64_t size, unsigned mode,
                                 std::string_view link_name) {
    std::string block(512, '\0');
    block.replace(0, std::min<std::size_t>(name.size(), 100), name.substr(0, 100));
    put_octal(block, 100, 8, mode);
    put_octal(block, 108, 8, 1000);
    put_octal(block, 116, 8, 1000);
    // Eleven octal digits reach (1 << 33) - 1; from 1 << 33 on the field needs the binary form.
    if (size < (1ull << 33))
        put_octal(block, 124, 12, size);
    else
        put_base256(block, 124, 12, size);
    put_octal(block, 136, 12, 1'700'000'000);
    block[156] = type;
    block.replace(157, std::min<std::size_t>(link_name.size(), 100), link_name.substr(0, 100));
    block.replace(257, 6, std::string("ustar\0", 6));
    block.replace(263, 2, "00");
    block.replace(148, 8, std::string(8, ' '));
    unsigned sum = 0;
    // Summed once the other fields are set, with bytes taken as unsigned, or the 0x80 marker of a
    // binary size would lower the sum.
    for (unsigned char c : block) sum += c;
    std::string digits(6, '0');
    for (int i = 5; i >= 0; --i, sum >>= 3)
        digits[static_cast<std::size_t>(i)] = static_cast<char>('0' + (sum & 7));
    block.replace(148, 6, digits);
    block[154] = '\0';
    block[155] = ' ';
    return block;
}

void RawTar::add_pax_header(char type, const std::map<std::string, std::string>& records) {
    std::string body;
    for (const auto& [key, value] : records) body += pax_record(key, value);
    bytes_ += header_block("PaxHeader", type, body.size(), 0644);
    bytes_ += body + padding_for(body.size());
}

void RawTar::add_global_header(const std::map<std::string, std::string>& records) {
    add_pax_header('g', records);
}

void RawTar::add(const TarEntry& entry) {
    std::map<std::string, std::string> pax = entry.pax;
    if (entry.long_name == LongName::gnu) {
        // The closing NUL is part of the long name's data and counts in its size.
        std::string name = entry.name + '\0';
        bytes_ += header_block("././@LongLink", 'L', name.size(), 0644);
        bytes_ += name + padding_for(name.size());
    } else if (entry.long_name == LongName::pax) {
        pax["path"] = entry.name;
    }
    if (!pax.empty()) add_pax_header('x', pax);
    // Only the header takes the declared size; content and padding follow the real length, so the
    // next header still starts on a block boundary.
    std::uint64_t size = entry.declared_size.value_or(entry.content.size());
    bytes_ += header_block(entry.name, entry.type, size, entry.mode, entry.link_name);
    bytes_ += entry.content + padding_for(entry.content.size());
}

void RawTar::end() { bytes_ += std::string(1024, '\0'); }

std::string RawTar::gzipped() const { return gzip(bytes_); }

std::string gzip(std::string_view bytes) {
    GzipStream stream;
    stream.write(bytes);
    return stream.finish();
}

}  // namespace quenmarrow::testing
