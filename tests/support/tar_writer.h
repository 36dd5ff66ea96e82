// RawTar: a tar stream written header by header, with any type flag, size,
// mode and name, GNU long-name or pax headers and pax global headers, so tests
// can build archives no well-behaved writer would make. GzipStream compresses
// what it is given with libarchive's writer (raw format, gzip filter), piece by
// piece, so a huge inflated stream never has to exist in memory at once.
#pragma once

#include <archive.h>

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace quenmarrow::testing {

class GzipStream {
public:
    GzipStream();
    ~GzipStream();
    GzipStream(const GzipStream&) = delete;
    GzipStream& operator=(const GzipStream&) = delete;

    void write(std::string_view bytes);
    // `count` copies of `byte`, written in blocks.
    void write_repeated(char byte, std::uint64_t count);
    // Ends the stream (gzip trailer included) and answers the compressed bytes.
    std::string finish();

private:
    archive* writer_;
    std::string out_;
};

enum class LongName { none, gnu, pax };

struct TarEntry {
    std::string name;
    char type = '0';
    std::string content;
    // The size written in the header when it differs from the content's.
    std::optional<std::uint64_t> declared_size;
    unsigned mode = 0644;
    std::string link_name;
    LongName long_name = LongName::none;
    // Extra pax records of the entry's own extended header.
    std::map<std::string, std::string> pax;
};

class RawTar {
public:
    void add(const TarEntry& entry);
    void add_global_header(const std::map<std::string, std::string>& records);
    // One 512-byte header block, for headers written by hand.
    static std::string header_block(std::string_view name, char type, std::uint64_t size, unsigned mode,
                                    std::string_view link_name = {});
    // The two zero blocks that end an archive.
    void end();
    const std::string& bytes() const { return bytes_; }
    std::string gzipped() const;

private:
    void add_pax_header(char type, const std::map<std::string, std::string>& records);
    std::string bytes_;
};

// The pax record "len key=value\n" with its own length counted.
std::string pax_record(std::string_view key, std::string_view value);
std::string padding_for(std::uint64_t size);
std::string gzip(std::string_view bytes);

}  // namespace quenmarrow::testing
