// The reader enables only the gzip filter and the tar format. Every libarchive
// result but ARCHIVE_OK fails: a warning is a malformed archive. Names are read
// raw under a C.UTF-8 thread locale, so the process locale changes nothing, and
// a name that is not UTF-8 is refused since it could be neither stored nor hashed.
#include "staging/github_archive.h"

#include <archive.h>
#include <archive_entry.h>
#include <locale.h>

#include <memory>
#include <string>
#include <vector>

#include "common/utf8.h"

namespace quenmarrow::staging {

namespace {

// Streams a gzip-compressed tar out of memory and writes what lies below one selected folder into
// a TreeSink. extract_github_archive_into opens the reader and walks the headers, while take_entry
// counts and checks an entry, then creates it or skips its data. File contents are pulled through
// EntryReader as the sink asks for them, so no file is held whole here. A Tally carries the totals
// from entry to entry, and the first failure ends the run with earlier entries already handed to
// the sink.
constexpr std::string_view kStreamLimit = "GitHub archive exceeds the 50 MB uncompressed limit";

struct ReadDeleter {
    void operator()(archive* reader) const noexcept { archive_read_free(reader); }
};
using ArchiveReader = std::unique_ptr<archive, ReadDeleter>;

// Sets the thread's locale to C.UTF-8 for the guard's lifetime.
class Utf8ThreadLocale {
public:
    // If the locale cannot be created, locale_ is 0 and the guard leaves the thread's locale alone
    // at both ends.
    Utf8ThreadLocale() : locale_(newlocale(LC_ALL_MASK, "C.UTF-8", locale_t(0))) {
        if (locale_ != locale_t(0)) previous_ = uselocale(locale_);
    }
    ~Utf8ThreadLocale() {
        if (locale_ == locale_t(0)) return;
        // The previous locale goes back into use first, since freeing a locale the thread still
        // uses is undefined behaviour.
        uselocale(previous_);
        freelocale(locale_);
    }
    Utf8ThreadLocale(const Utf8ThreadLocale&) = delete;
    Utf8ThreadLocale& operator=(const Utf8ThreadLocale&) = delete;

private:
    locale_t locale_;
    locale_t previous_ = locale_t(0);
};

std::string archive_text(archive* reader) {
    const char* text = archive_error_string(reader);
    return text && *text ? std::string(text) : std::string("the archive could not be read");
}

Result<void> within_stream_bound(archive* reader) {
    // Filter 0 counts the bytes after decompression, tar headers and padding included, which the
    // declared entry sizes do not show.
    la_int64_t inflated = archive_filter_bytes(reader, 0);
    if (inflated < 0 || static_cast<std::uint64_t>(inflated) > kGithubMaxInflatedBytes)
        return fail(std::string(kStreamLimit));
    return {};
}

CoreError entry_error(archive* reader) {
    return CoreError("Invalid GitHub archive entry: " + archive_text(reader));
}

// Borrows the reader and yields the data of the entry whose header was read last, so it must be
// used up before the next header is read. A read of 0 bytes means the entry's data has ended.
class EntryReader final : public fsops::ByteReader {
public:
    explicit EntryReader(archive* reader) : reader_(reader) {}
    Result<std::size_t> read(char* buffer, std::size_t size) override {
        la_ssize_t got = archive_read_data(reader_, buffer, size);
        if (got < 0) return fail(entry_error(reader_));
        QM_TRY(within_stream_bound(reader_));
        return static_cast<std::size_t>(got);
    }

private:
    archive* reader_;
};

// Empty parts are kept for the callers to drop: "a//b" gives "a", "", "b", and "a/" gives "a", "".
// The parts are views into `path`, which must outlive them.
std::vector<std::string_view> split_components(std::string_view path) {
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    while (start <= path.size()) {
        std::size_t slash = path.find('/', start);
        if (slash == path.npos) slash = path.size();
        parts.push_back(path.substr(start, slash - start));
        start = slash + 1;
    }
    return parts;
}

// The components of an entry's name, or the refusal of an unsafe one.
Result<std::vector<std::string_view>> safe_components(std::string_view name) {
    if (name.starts_with('/')) return fail("GitHub archive contains an unsafe path");
    std::vector<std::string_view> components;
    bool first = true;
    // Empty parts and later "." parts are dropped, so "repo/./a//b" becomes repo, a, b. A leading
    // "." as in "./repo/a" and a ".." at any depth refuse the name.
    for (std::string_view part : split_components(name)) {
        if (part.empty()) continue;
        if (part == "." && first) return fail("GitHub archive contains an unsafe path");
        first = false;
        if (part == ".") continue;
        if (part == "..") return fail("GitHub archive contains an unsafe path");
        components.push_back(part);
    }
    return components;
}

std::vector<std::string_view> selected_components(std::string_view selected) {
    std::vector<std::string_view> components;
    for (std::string_view part : split_components(selected))
        if (!part.empty()) components.push_back(part);
    return components;
}

// `entries` and `content_bytes` also count what lies outside the selected folder; `selected_files`
// counts only regular files inside it.
struct Tally {
    std::uint64_t entries = 0;
    std::uint64_t content_bytes = 0;
    std::uint64_t selected_files = 0;
};

// One entry: counted, checked, then written, skipped or refused.
Result<void> take_entry(archive* reader, archive_entry* entry, const std::vector<std::string_view>& selected,
                        fsops::TreeSink& sink, Tally& tally) {
    if (++tally.entries > kGithubMaxEntries) return fail("GitHub archive exceeds the 4,000 entry limit");
    // A hard link reports file type 0, so it is told apart before the type is read.
    bool hard_link = archive_entry_hardlink(entry) != nullptr;
    bool sparse = archive_entry_sparse_count(entry) > 0;
    mode_t type = archive_entry_filetype(entry);
    if (hard_link || sparse || (type != AE_IFREG && type != AE_IFDIR))
        return fail("GitHub archive contains a link or unsupported entry");
    bool regular = type == AE_IFREG;
    std::uint64_t size = 0;
    if (regular) {
        la_int64_t declared = archive_entry_size(entry);
        size = declared > 0 ? static_cast<std::uint64_t>(declared) : 0;
        // The room left is compared before adding, so the sum cannot wrap round and slip under the
        // limit below.
        if (size > UINT64_MAX - tally.content_bytes) return fail("GitHub archive size overflow");
        tally.content_bytes += size;
        if (tally.content_bytes > kGithubMaxContentBytes) return fail(std::string(kStreamLimit));
    }

    const char* raw = archive_entry_pathname(entry);
    if (raw == nullptr) return fail("Invalid archive path: the name could not be read");
    std::string_view name(raw);
    if (!common::is_valid_utf8(name)) return fail("Invalid archive path: the name is not valid UTF-8");
    auto components = QM_TRY(safe_components(name));

    // The first component is the archive's own top folder and is not compared. With "skills/a"
    // selected, "repo-main/skills/a/x/f.md" has 4 components after the top one, at least the 2
    // needed; components 1 and 2 match, and the rest becomes "x/f.md".
    bool inside = !components.empty() && components.size() - 1 >= selected.size();
    for (std::size_t i = 0; inside && i < selected.size(); ++i) inside = components[i + 1] == selected[i];
    std::string relative;
    for (std::size_t i = 1 + selected.size(); inside && i < components.size(); ++i) {
        if (!relative.empty()) relative += '/';
        relative += components[i];
    }
    // The selected folder itself already exists as the sink's root; a file there is no content.
    if (!inside || relative.empty()) {
        // Skipped data is still decompressed, so the stream bound is checked here as well.
        if (archive_read_data_skip(reader) != ARCHIVE_OK) return fail(entry_error(reader));
        return within_stream_bound(reader);
    }
    // Directories do not raise `selected_files`, so a selection holding nothing but directories
    // ends in the "contains no files" failure.
    if (!regular) return sink.create_dir(relative);

    if (++tally.selected_files > kGithubMaxSelectedFiles)
        return fail("GitHub skill exceeds the 2,000 file limit");
    if (size > kGithubMaxFileBytes) return fail("GitHub archive contains an oversized file");
    // One execute bit for owner, group or others is enough: 0755 gives true, 0644 false.
    bool executable = (archive_entry_mode(entry) & 0111) != 0;
    EntryReader content(reader);
    QM_TRY(sink.create_file(relative, content, executable));
    return {};
}

}  // namespace

Result<void> extract_github_archive_into(std::string_view archive_bytes, std::string_view selected_path,
                                         fsops::TreeSink& sink) {
    // Declared before the reader, so the locale stays in force until the reader has been freed.
    Utf8ThreadLocale locale;
    ArchiveReader reader(archive_read_new());
    if (!reader) return fail("Invalid GitHub archive: the archive could not be read");
    archive_read_support_filter_gzip(reader.get());
    archive_read_support_format_tar(reader.get());
    if (archive_read_open_memory(reader.get(), archive_bytes.data(), archive_bytes.size()) != ARCHIVE_OK)
        return fail("Invalid GitHub archive: " + archive_text(reader.get()));
    // libarchive reads a plain tar too; a code archive is always gzip-compressed.
    if (archive_filter_code(reader.get(), 0) != ARCHIVE_FILTER_GZIP)
        return fail("Invalid GitHub archive: the archive is not gzip-compressed");

    std::vector<std::string_view> selected = selected_components(selected_path);
    Tally tally;
    for (;;) {
        archive_entry* entry = nullptr;
        int status = archive_read_next_header(reader.get(), &entry);
        if (status == ARCHIVE_EOF) break;
        // Checked ahead of the status, so a stream past the bound is reported as too large even
        // when the header failed too.
        QM_TRY(within_stream_bound(reader.get()));
        if (status != ARCHIVE_OK) return fail(entry_error(reader.get()));
        QM_TRY(take_entry(reader.get(), entry, selected, sink, tally));
    }
    // Also the outcome when the selected path names a file, because its relative path is empty and
    // take_entry skips it.
    if (tally.selected_files == 0) return fail("The selected GitHub path contains no files");
    return {};
}

}  // namespace quenmarrow::staging
