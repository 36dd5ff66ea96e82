// Our own strict ustar reader over the in-memory body: one parser for both the
// raw walk and the entries, so no second reading can disagree with the walk.
// Extension records (PAX, GNU long names) are entries of their own refused
// types, never applied to the entry that follows.
#include "cloud/download/unpack_bundle.h"

#include <algorithm>
#include <limits>
#include <set>
#include <string>

#include "cloud/download/bundle_limits.h"
#include "cloud/download/path_lowering.h"
#include "cloud/download/ustar_header.h"
#include "common/utf8.h"

namespace quenmarrow::cloud::download {

namespace {

// Rounds up to whole blocks. With tar's 512-byte blocks, 0 stays 0, 1 and 512 give 512, and 513
// gives 1024.
std::uint64_t padded(std::uint64_t size) { return (size + kBlockBytes - 1) / kBlockBytes * kBlockBytes; }

// substr throws when the offset lies past the end, so callers establish the offset before they ask
// for a block.
std::string_view block_at(std::string_view bytes, std::uint64_t offset) {
    return bytes.substr(static_cast<std::size_t>(offset), kBlockBytes);
}

// Steps the raw walk; the end marker must close the bytes exactly.
Result<void> walk_blocks(std::string_view bytes) {
    // `position` stays a multiple of the block size and below `end`, so a whole block can be read
    // at the top of each round.
    const std::uint64_t end = bytes.size();
    std::uint64_t position = 0;
    for (;;) {
        UstarHeader header(block_at(bytes, position));
        if (header.all_zero()) {
            // The length test must come first; it keeps the second block from being read when the
            // bytes stop after the first zero block.
            if (position + 2 * kBlockBytes > end ||
                !UstarHeader(block_at(bytes, position + kBlockBytes)).all_zero())
                return fail(not_safe("the end marker is truncated"));
            if (position + 2 * kBlockBytes != end) return fail(not_safe("the archive has trailing data"));
            return {};
        }
        auto size = header.size();
        if (!size) return fail(not_safe("an entry size is invalid"));
        std::uint64_t data = padded(*size);
        // Compared by subtraction because the sum in the next statement could wrap to a small
        // offset and send the walk backwards.
        if (data > std::numeric_limits<std::uint64_t>::max() - position - kBlockBytes)
            return fail(not_safe("the archive is truncated"));
        std::uint64_t next = position + kBlockBytes + data;
        // Reaching `end` exactly is a failure too, as the end marker must still follow. A 10-byte
        // file takes 512 bytes of header and 512 of data, so its archive needs at least 2048
        // bytes, not 1024.
        if (next >= end) return fail(not_safe("the archive is truncated"));
        position = next;
    }
}

// Accepts relative paths made of real names. Whole components are compared, so "a/..b" passes
// while "a/../b", "a//b" and "a/" are refused, the last two for an empty component.
bool safe_path(std::string_view path) {
    if (path.empty() || path.front() == '/') return false;
    if (path.find('\0') != path.npos || path.find('\\') != path.npos) return false;
    std::size_t start = 0;
    for (;;) {
        std::size_t slash = path.find('/', start);
        std::string_view component = path.substr(start, slash == path.npos ? path.npos : slash - start);
        if (component.empty() || component == "." || component == "..") return false;
        if (slash == path.npos) return true;
        start = slash + 1;
    }
}

// Hands out one entry's bytes in pieces and returns 0 once they are used up. It borrows the
// archive's memory, which must outlive it.
class EntryReader final : public fsops::ByteReader {
public:
    explicit EntryReader(std::string_view bytes) : rest_(bytes) {}
    Result<std::size_t> read(char* buffer, std::size_t size) override {
        std::size_t n = std::min(size, rest_.size());
        std::copy_n(rest_.data(), n, buffer);
        rest_.remove_prefix(n);
        return n;
    }

private:
    std::string_view rest_;
};

enum class Kind { File, Folder };

// Type NUL is the older mark for a regular file. Types 1, 3, 4 and 6 are hard links, devices and
// FIFOs; extension records such as 'x', 'g' and 'L' reach the default.
Result<Kind> kind_of(char type) {
    switch (type) {
        case '\0':
        case '0':
            return Kind::File;
        case '5':
            return Kind::Folder;
        case '2':
            return fail(not_safe("the skill contains a symlink"));
        case '1':
        case '3':
        case '4':
        case '6':
            return fail(not_safe("the skill contains a non-regular file"));
        default:
            return fail(not_safe("an entry type is unsupported"));
    }
}

// Running totals for one archive. `entries` counts folders as well, while `files`, `total` and
// both path sets concern files alone.
struct UnpackState {
    std::uint64_t entries = 0;
    std::uint64_t files = 0;
    std::uint64_t total = 0;
    std::set<std::string> paths;
    std::set<std::u16string> lowered;
};

Result<void> write_file(UnpackState& state, fsops::TreeSink& sink, const std::string& path,
                        std::string_view data, bool executable) {
    if (state.files >= kMaxBundleFiles) return fail(not_safe("too many files"));
    if (data.size() > kMaxBundleFileBytes) return fail(not_safe("a file exceeds the per-file size limit"));
    std::uint64_t size = data.size();
    // The sum stops at the maximum instead of wrapping, since a wrapped total would be small and
    // pass the limit below.
    state.total = size > std::numeric_limits<std::uint64_t>::max() - state.total
                      ? std::numeric_limits<std::uint64_t>::max()
                      : state.total + size;
    if (state.total > kMaxBundleTotalBytes) return fail(not_safe("the skill exceeds the total size limit"));
    bool fresh = state.paths.insert(path).second;
    // The lowered key catches names that differ only by case: after "README.md", a "readme.md" is
    // new to `paths` but not to `lowered`, and is refused.
    fresh = state.lowered.insert(lowered_path_key(path)).second && fresh;
    if (!fresh) return fail(not_safe("the skill contains duplicate paths"));
    EntryReader reader(data);
    auto written = sink.create_file(path, reader, executable);
    if (!written) {
        // Recognised by the sink's message text, so rewording that message changes which error is
        // reported here.
        if (written.error().message().find("exists") != std::string::npos)
            return fail(not_safe("the skill contains duplicate paths"));
        return fail(written.error());
    }
    if (*written != size) return fail(not_safe("an entry is truncated"));
    ++state.files;
    return {};
}

}  // namespace

// The whole archive is walked before the sink is touched, so broken framing writes nothing. A
// later refusal, such as a bad path, can leave earlier entries in the sink for the caller to
// clear.
Result<void> unpack_bundle_into(std::string_view bytes, fsops::TreeSink& sink) {
    if (bytes.size() > kMaxBundleBytes) return fail(too_large());
    // Two blocks are the smallest archive, an end marker alone. It passes this test and the walk,
    // then fails at the end for having no files.
    if (bytes.size() < 2 * kBlockBytes || bytes.size() % kBlockBytes != 0)
        return fail(not_safe("the archive is truncated"));
    QM_TRY(walk_blocks(bytes));

    UnpackState state;
    std::uint64_t position = 0;
    for (;;) {
        UstarHeader header(block_at(bytes, position));
        // One zero block is enough here, because the walk has already confirmed the second one and
        // that nothing follows it.
        if (header.all_zero()) break;
        if (!header.checksum_matches()) return fail(not_safe("an archive header is invalid"));
        if (state.entries >= kMaxBundleEntries) return fail(not_safe("too many entries"));
        if (!header.is_ustar()) return fail(not_safe("an entry is not ustar"));
        Kind kind = QM_TRY(kind_of(header.type()));
        auto size = header.size();
        if (!size) return fail(not_safe("an entry size is invalid"));
        auto mode = header.mode();
        // Any one execute bit counts: 0755 and 0100 give true, 0644 gives false. A mode that
        // cannot be read leaves the file non-executable.
        bool executable = mode && (*mode & 0111) != 0;
        std::string path = header.path();
        // Must come before write_file, whose lowered key requires valid UTF-8.
        if (!common::is_valid_utf8(path)) return fail(not_safe("a path is not UTF-8"));
        // Takes off one slash only: "docs/" becomes "docs", while "docs//" becomes "docs/" and is
        // refused. A file path ending in a slash keeps it and is refused as well.
        if (kind == Kind::Folder && path.ends_with('/')) path.pop_back();
        if (!safe_path(path)) return fail(not_safe("a path is unsafe"));
        ++state.entries;

        std::uint64_t data_start = position + kBlockBytes;
        if (kind == Kind::Folder) {
            if (*size != 0) return fail(not_safe("a directory entry has a body"));
            QM_TRY(sink.create_dir(path));
        } else {
            // Cut by the real size, so the padding never reaches the file; the walk has shown that
            // this range lies inside the bytes.
            std::string_view data =
                bytes.substr(static_cast<std::size_t>(data_start), static_cast<std::size_t>(*size));
            QM_TRY(write_file(state, sink, path, data, executable));
        }
        // The same step as in the walk, so this loop meets exactly the headers that were walked.
        position = data_start + padded(*size);
    }
    if (state.files == 0) return fail(not_safe("the skill has no files"));
    return {};
}

}  // namespace quenmarrow::cloud::download
