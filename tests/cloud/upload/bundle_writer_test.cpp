// pack_bundle over real folders: the layout table against the tests' own
// writer, determinism across copies, what GNU tar, Python's tarfile, libarchive
// and the product's reader make of a bundle, races injected through the
// syscall seam, small size caps and write_octal.
#include "cloud/upload/bundle_writer.h"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utime.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>

#include "cloud/download/unpack_bundle.h"
#include "fsops/hashing.h"
#include "fsops/held_dir.h"
#include "fsops/held_writer.h"
#include "fsops/manifest_order.h"
#include "platform/sys/hooks.h"
#include "support/bundle_writer.h"
#include "support/temp_dir.h"

namespace quenmarrow::cloud::upload {
namespace {

namespace fs = std::filesystem;
namespace bundle = testing::bundle;
namespace hooks = platform::sys::hooks;
using platform::sys::Call;
using testing::TempDir;

// The refusal expected from all the race rows except the one that removes the file, which reports
// the system's own error.
constexpr std::string_view kChanged = "Skill revision changed while it was packed for upload";

// One file to create: its path relative to the root, its contents and its exact permission bits.
struct Entry {
    std::string path;
    std::string data;
    unsigned mode = 0644;
};

// Creates the files together with their parent folders. A failed ASSERT leaves only this helper,
// so the caller carries on with a partly built folder.
void lay_out(const std::string& root, const std::vector<Entry>& entries) {
    for (const auto& entry : entries) {
        const std::string path = root + "/" + entry.path;
        testing::make_dirs(fs::path(path).parent_path().string());
        testing::write_file(path, entry.data);
        // Setting the mode explicitly makes it independent of the process umask, which one test
        // changes on purpose.
        ASSERT_EQ(::chmod(path.c_str(), entry.mode), 0) << path;
    }
}

// The tests' writer over the same folder, its files put in manifest order.
std::string expected_bundle(const std::string& root) {
    auto files = bundle::files_of(root);
    std::sort(files.begin(), files.end(),
              [](const bundle::File& a, const bundle::File& b) { return fsops::ManifestOrder{}(a.path, b.path); });
    return bundle::pack(files);
}

// Reads a header field by block number: block 2, offset 100 starts at byte 1124. The caller has to
// know how many data blocks come before that header.
std::string field(const std::string& bytes, std::size_t block, std::size_t offset, std::size_t width) {
    return bytes.substr(block * 512 + offset, width);
}

// The text followed by NULs up to the field width, which is how a shorter ustar name or prefix is
// stored. Text longer than the width would be cut.
std::string padded_field(std::string_view text, std::size_t width) {
    std::string out(text);
    out.resize(width, '\0');
    return out;
}

Result<PackedBundle> pack(const std::string& root, const std::vector<Entry>& entries) {
    lay_out(root, entries);
    return pack_bundle(root);
}

TEST(BundleWriter, LayoutTable) {
    // This name is 97 + 3 = 100 bytes, the most the name field holds. split1 has a 121-byte folder
    // part and a 43-byte last name. In split2, cutting at the last slash would leave a 181-byte
    // prefix, over the limit of 155, so the cut has to fall at the first slash: 90 bytes before it
    // and 99 after.
    const std::string name100 = std::string(97, 'n') + ".md";
    const std::string split1 = std::string(60, 'd') + "/" + std::string(60, 'e') + "/" + std::string(40, 'f') + ".md";
    const std::string split2 = std::string(90, 'g') + "/" + std::string(90, 'h') + "/short.md";
    struct Row {
        std::string name;
        std::vector<Entry> entries;
        std::function<void(const std::string&)> check;
    };
    // A check looks at fixed offsets in the archive, so it relies on the order of the entries and
    // on the blocks each takes: one for the header plus the data rounded up to 512 bytes.
    const std::vector<Row> rows = {
        {"no files", {}, [](const std::string& b) { EXPECT_EQ(b, std::string(1024, '\0')); }},
        {"empty file", {{"e.md", ""}}, [](const std::string& b) { EXPECT_EQ(b.size(), 512u + 1024); }},
        {"512 bytes",
         {{"f.md", std::string(512, 'x')}},
         [](const std::string& b) {
             // Header, one full data block and the two zero end blocks. Data that fills a block
             // exactly gets no padding.
             EXPECT_EQ(b.size(), 512u + 512 + 1024);
             EXPECT_EQ(b.substr(512, 512), std::string(512, 'x'));
         }},
        {"513 bytes",
         {{"f.md", std::string(513, 'x')}},
         [](const std::string& b) {
             // One byte past a block costs a whole second block, so 513 bytes of data take 1024.
             ASSERT_EQ(b.size(), 512u + 1024 + 1024);
             EXPECT_EQ(b.substr(512, 513), std::string(513, 'x'));
             // The data ends at 512 + 513 = 1025. After it come 511 bytes of padding and the
             // 1024-byte end marker, all zero.
             EXPECT_EQ(b.substr(1025), std::string(511 + 1024, '\0'));
         }},
        {"path of 100 bytes",
         {{name100, "x"}},
         [&](const std::string& b) {
             // A name of exactly 100 bytes fills its field with no terminating NUL, and the prefix
             // stays empty.
             EXPECT_EQ(field(b, 0, 0, 100), name100);
             EXPECT_EQ(field(b, 0, 345, 155), std::string(155, '\0'));
         }},
        {"prefix of 121 bytes",
         {{split1, "x"}},
         [](const std::string& b) {
             // The slash at the cut is stored in neither field; a reader puts it back when it
             // joins prefix and name.
             EXPECT_EQ(field(b, 0, 345, 155), padded_field(std::string(60, 'd') + "/" + std::string(60, 'e'), 155));
             EXPECT_EQ(field(b, 0, 0, 100), padded_field(std::string(40, 'f') + ".md", 100));
         }},
        {"an earlier slash",
         {{split2, "x"}},
         [](const std::string& b) {
             EXPECT_EQ(field(b, 0, 345, 155), padded_field(std::string(90, 'g'), 155));
             EXPECT_EQ(field(b, 0, 0, 100), padded_field(std::string(90, 'h') + "/short.md", 100));
         }},
        {"modes",
         {{"m0600", "", 0600}, {"m0601", "", 0601}, {"m0640", "", 0640}, {"m0700", "", 0700},
          {"m0710", "", 0710}, {"m4755", "", 04755}},
         [](const std::string& b) {
             // One execute bit for anybody is enough for 0755, as with 0601, and the setuid bit of
             // 04755 is dropped. The files are empty, so each takes a single block and the block
             // number equals the entry's position.
             const std::string plain("0000644\0", 8), exec("0000755\0", 8);
             for (auto [block, mode] : std::vector<std::pair<int, std::string>>{
                      {0, plain}, {1, exec}, {2, plain}, {3, exec}, {4, exec}, {5, exec}})
                 EXPECT_EQ(field(b, block, 100, 8), mode) << "block " << block;
         }},
        {"manifest order",
         {{"a-b/c", "2"}, {"a/z", "1"}},
         [](const std::string& b) {
             // In plain byte order '-' (0x2D) comes before '/' (0x2F), which would put a-b/c
             // first. Manifest order puts a/z first. Its header and one data block place the next
             // header at block 2.
             EXPECT_EQ(field(b, 0, 0, 100), padded_field("a/z", 100));
             EXPECT_EQ(field(b, 2, 0, 100), padded_field("a-b/c", 100));
         }},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        TempDir dir;
        auto packed = pack(dir.path(), row.entries);
        ASSERT_TRUE(packed.has_value()) << packed.error().message();
        row.check(packed->bytes);
        // Comparing the whole archive catches differences outside the fields a row looks at. The
        // hash check below ties the bundle to the manifest of the same folder.
        EXPECT_EQ(packed->bytes, expected_bundle(dir.path()));
        auto manifest = fsops::hash_directory(dir.path());
        ASSERT_TRUE(manifest.has_value());
        EXPECT_EQ(packed->content_hash, manifest->content_hash);
    }
}

TEST(BundleWriter, EveryHeaderHasTheFixedFieldsAndItsChecksum) {
    TempDir dir;
    auto packed = pack(dir.path(), {{"SKILL.md", "skill"}, {"run.sh", std::string(700, 'r'), 0755}});
    ASSERT_TRUE(packed.has_value());
    // SKILL.md takes block 0 for its header and block 1 for its five bytes, so the header of
    // run.sh is block 2.
    for (std::size_t block : {0u, 2u}) {
        SCOPED_TRACE(block);
        const std::string header = packed->bytes.substr(block * 512, 512);
        // Owner, group and time are zero digits rather than the file's real values, so they cannot
        // differ between machines. The type is '0', a regular file, and the link name is empty.
        EXPECT_EQ(header.substr(108, 8), std::string("0000000\0", 8));
        EXPECT_EQ(header.substr(116, 8), std::string("0000000\0", 8));
        EXPECT_EQ(header.substr(136, 12), std::string("00000000000\0", 12));
        EXPECT_EQ(header[156], '0');
        EXPECT_EQ(header.substr(157, 100), std::string(100, '\0'));
        // The literal is split in two because "\000" would be read as one octal escape, losing the
        // two version digits.
        EXPECT_EQ(header.substr(257, 8), std::string("ustar\0" "00", 8));
        // These 80 bytes are the user name, group name and both device numbers, all left as NULs.
        EXPECT_EQ(header.substr(265, 80), std::string(80, '\0'));
        EXPECT_EQ(header.substr(500, 12), std::string(12, '\0'));
        // The checksum field is six octal digits, a NUL and a space, unlike the other numeric
        // fields, which end in a NUL alone.
        EXPECT_EQ(header[154], '\0');
        EXPECT_EQ(header[155], ' ');
        std::string spaced = header;
        // The sum is defined over the header with its own checksum field taken as eight spaces, so
        // that field has to be blanked before adding. The bytes are added as unsigned values.
        spaced.replace(148, 8, 8, ' ');
        unsigned sum = 0;
        for (unsigned char c : spaced) sum += c;
        EXPECT_EQ(std::strtoul(header.substr(148, 6).c_str(), nullptr, 8), sum);
        EXPECT_EQ(header.substr(148, 6).find_first_not_of("01234567"), std::string::npos);
    }
    // 700 is 1274 in octal: 512 + 128 + 56 + 4.
    EXPECT_EQ(field(packed->bytes, 2, 124, 12), std::string("00000001274\0", 12));
}

TEST(BundleWriter, RefusedFolders) {
    struct Row {
        std::string name;
        std::vector<Entry> entries;
        std::string message;
    };
    // Both paths are one byte over a limit: a last name of 101 against 100, and a folder part of
    // 156 against 155. Neither has another slash where it could be cut instead.
    const std::string long_name = "a/" + std::string(101, 'n');
    const std::string long_prefix = std::string(156, 'p') + "/x";
    // The case rows need a file system that keeps both spellings as separate files. The last pair
    // is Ä and ä in UTF-8, so lower-casing ASCII letters alone would not find the clash.
    const std::vector<Row> rows = {
        {"a 101-byte last name", {{long_name, "x"}}, "Path does not fit in a skill bundle: " + long_name},
        {"a 156-byte prefix", {{long_prefix, "x"}}, "Path does not fit in a skill bundle: " + long_prefix},
        // Equal once lower-cased: the later one in manifest order is named.
        {"paths equal but for case",
         {{"Docs/A.md", "1"}, {"docs/a.md", "2"}},
         "Path does not fit in a skill bundle: docs/a.md"},
        {"unicode case", {{"\xC3\x84.md", "1"}, {"\xC3\xA4.md", "2"}}, "Path does not fit in a skill bundle: \xC3\xA4.md"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        TempDir dir;
        auto packed = pack(dir.path(), row.entries);
        ASSERT_FALSE(packed.has_value());
        EXPECT_EQ(packed.error().message(), row.message);
    }
    // The manifest's own refusal comes back unchanged.
    TempDir dir;
    lay_out(dir.path(), {{"SKILL.md", "x"}});
    // The manifest refuses a symbolic link. The expected text is taken from hash_directory itself,
    // so this test does not depend on its wording.
    fs::create_symlink("SKILL.md", dir / "link.md");
    auto packed = pack_bundle(dir.path());
    ASSERT_FALSE(packed.has_value());
    EXPECT_EQ(packed.error().message(), fsops::hash_directory(dir.path()).error().message());
}

TEST(BundleWriter, CopiesWithOtherTimesOwnersAndUmaskGiveTheSameBytes) {
    const std::vector<Entry> entries = {{"SKILL.md", "---\nname: x\n---\n"},
                                        {"docs/a.md", std::string(1000, 'a')},
                                        {"docs/deep/b.txt", "b"},
                                        {"run.sh", "#!/bin/sh\n", 0755}};
    TempDir one, two;
    auto first = pack(one.path(), entries);
    ASSERT_TRUE(first.has_value());
    auto again = pack_bundle(one.path());
    ASSERT_TRUE(again.has_value());
    EXPECT_EQ(again->bytes, first->bytes);

    // The umask belongs to the whole process, so it is restored straight after the layout. As
    // lay_out sets file modes itself, only the new folders can show its effect.
    const mode_t old_mask = ::umask(077);
    lay_out(two.path(), entries);
    ::umask(old_mask);
    for (const auto& entry : entries) {
        const std::string path = two / entry.path;
        // Keeping just the owner's bits turns 0644 into 0600 and 0755 into 0700. The file modes
        // differ from the first copy, yet they still map to the same modes in the bundle.
        ASSERT_EQ(::chmod(path.c_str(), entry.mode & 0700), 0);
        utimbuf times{1'000'000'000, 1'000'000'000};
        ASSERT_EQ(::utime(path.c_str(), &times), 0);
        // Giving a file to another owner normally takes root, so an ordinary run leaves this
        // difference out.
        if (::geteuid() == 0) {
            ASSERT_EQ(::chown(path.c_str(), 1234, 5678), 0);
        }
    }
    auto copy = pack_bundle(two.path());
    ASSERT_TRUE(copy.has_value());
    EXPECT_EQ(copy->bytes, first->bytes);
    EXPECT_EQ(copy->content_hash, first->content_hash);
    EXPECT_EQ(first->bytes, expected_bundle(one.path()));
}

// Every row of the layout table that packs, in one folder.
std::vector<Entry> passing_rows() {
    return {{"SKILL.md", "---\nname: interop\n---\n"},
            {"empty.md", ""},
            {"block.md", std::string(512, 'b')},
            {"block1.md", std::string(513, 'c')},
            {std::string(97, 'n') + ".md", "hundred"},
            {std::string(60, 'd') + "/" + std::string(60, 'e') + "/" + std::string(40, 'f') + ".md", "split"},
            {std::string(90, 'g') + "/" + std::string(90, 'h') + "/short.md", "earlier"},
            {"a/z", "z"},
            {"a-b/c", "c"},
            {"m0600", "6", 0600},
            {"m0640", "64", 0640},
            {"m0700", "7", 0700},
            {"m0710", "71", 0710},
            {"m0601", "61", 0601},
            {"m4755", "4755", 04755}};
}

// The mode expected in a bundle: 0640 becomes 0644, while 0710, 0601 and 04755 become 0755.
unsigned carried_mode(unsigned mode) { return (mode & 0111) ? 0755 : 0644; }

// Collects a command's standard output until it ends. A non-zero exit is recorded as a failure but
// the text is still returned; if the pipe cannot be opened the result is empty, which the callers'
// comparisons then reject.
std::string run_output(const std::string& command) {
    std::string out;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe) return out;
    char buffer[4096];
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) out.append(buffer, n);
    EXPECT_EQ(::pclose(pipe), 0) << command;
    return out;
}

class BundleInterop : public ::testing::Test {
protected:
    // Packs the shared rows once per test and also writes the bytes to disk for the external
    // tools. The archive goes into a separate work folder, so it never becomes part of the source
    // tree that is compared later.
    void SetUp() override {
        lay_out(source.path(), passing_rows());
        auto bundled = pack_bundle(source.path());
        ASSERT_TRUE(bundled.has_value()) << bundled.error().message();
        packed = std::move(*bundled);
        tar_file = work / "bundle.tar";
        testing::write_file(tar_file, packed.bytes);
    }
    // path -> "mode uid gid mtime size" as a reader lists it.
    std::map<std::string, std::string> expected_listing() const {
        std::map<std::string, std::string> out;
        for (const auto& entry : passing_rows())
            out[entry.path] = fmt_row(carried_mode(entry.mode), 0, 0, 0, entry.data.size());
        return out;
    }
    // Builds the text that listings are compared by, for example "644 0 0 0 512". The Python
    // script prints the same layout on its own, so the two formats must change together.
    static std::string fmt_row(unsigned mode, long uid, long gid, long mtime, std::size_t size) {
        char text[96];
        std::snprintf(text, sizeof text, "%o %ld %ld %ld %zu", mode, uid, gid, mtime, size);
        return text;
    }

    TempDir source, work;
    PackedBundle packed;
    std::string tar_file;
};

TEST_F(BundleInterop, LibarchiveListsEveryFileWithZeroOwnersAndTimes) {
    archive* reader = archive_read_new();
    // Only the tar format is enabled and no compression filter, so the bytes have to be readable
    // as a plain tar archive.
    archive_read_support_format_tar(reader);
    ASSERT_EQ(archive_read_open_memory(reader, packed.bytes.data(), packed.bytes.size()), ARCHIVE_OK);
    std::map<std::string, std::string> listed;
    archive_entry* item = nullptr;
    int status;
    // Anything but ARCHIVE_OK ends the loop, warnings included, and the check for ARCHIVE_EOF then
    // fails. The entry belongs to the reader and is reused for the next header, so its values are
    // copied into strings here.
    while ((status = archive_read_next_header(reader, &item)) == ARCHIVE_OK) {
        EXPECT_EQ(archive_entry_filetype(item), AE_IFREG);
        listed[archive_entry_pathname(item)] =
            fmt_row(archive_entry_perm(item), archive_entry_uid(item), archive_entry_gid(item),
                    static_cast<long>(archive_entry_mtime(item)), static_cast<std::size_t>(archive_entry_size(item)));
    }
    EXPECT_EQ(status, ARCHIVE_EOF) << archive_error_string(reader);
    // The format name is known only after a header has been read, and it has to be fetched before
    // the reader is freed.
    EXPECT_STREQ(archive_format_name(reader), "POSIX ustar format");
    archive_read_free(reader);
    EXPECT_EQ(listed, expected_listing());
}

TEST_F(BundleInterop, PythonTarfileListsEveryFileWithZeroOwnersAndTimes) {
    if (std::system("python3 -c 'import tarfile' >/dev/null 2>&1") != 0) GTEST_SKIP() << "no python3";
    // An assert that fails in the script makes python exit with an error, which run_output
    // reports. A tab separates path from details, as none of the test paths contains one.
    const std::string out = run_output(
        "python3 -c \"import sys,tarfile\n"
        "t=tarfile.open(sys.argv[1], errorlevel=2)\n"
        "for m in t.getmembers():\n"
        "  assert m.isreg() and m.uname=='' and m.gname==''\n"
        "  print(m.name, '%o %d %d %d %d' % (m.mode, m.uid, m.gid, m.mtime, m.size), sep='\\t')\" '" +
        tar_file + "'");
    std::map<std::string, std::string> listed;
    std::size_t start = 0;
    for (std::size_t end; (end = out.find('\n', start)) != std::string::npos; start = end + 1) {
        const std::string line = out.substr(start, end - start);
        listed[line.substr(0, line.find('\t'))] = line.substr(line.find('\t') + 1);
    }
    EXPECT_EQ(listed, expected_listing());
}

TEST_F(BundleInterop, GnuTarListsAndExtractsTheSameTree) {
    // Times are printed in the local zone, so TZ=UTC is needed for a zero time to show as
    // 1970-01-01 00:00:00. Numeric owners keep 0/0 from being shown as names.
    const std::string listing = run_output("TZ=UTC tar --numeric-owner --full-time -tvf '" + tar_file + "'");
    std::size_t lines = 0;
    for (std::size_t start = 0, end; (end = listing.find('\n', start)) != std::string::npos; start = end + 1) {
        const std::string line = listing.substr(start, end - start);
        ++lines;
        EXPECT_TRUE(line.starts_with("-rw-r--r-- 0/0") || line.starts_with("-rwxr-xr-x 0/0")) << line;
        EXPECT_NE(line.find(" 1970-01-01 00:00:00 "), std::string::npos) << line;
    }
    // Without the count, an empty listing would pass the loop above without a single check.
    EXPECT_EQ(lines, passing_rows().size());
    const std::string out = work / "out";
    testing::make_dirs(out);
    EXPECT_EQ(std::system(("TZ=UTC tar -xf '" + tar_file + "' -C '" + out + "'").c_str()), 0);
    // diff compares names and contents but not modes, so the loop below looks at those. Extraction
    // may apply the umask, which is why only the presence of an execute bit is compared, not the
    // exact mode.
    EXPECT_EQ(std::system(("diff -r '" + source.path() + "' '" + out + "'").c_str()), 0);
    for (const auto& entry : passing_rows()) {
        struct stat info {};
        ASSERT_EQ(::lstat((out + "/" + entry.path).c_str(), &info), 0);
        EXPECT_EQ(info.st_mode & 0111 ? 1 : 0, entry.mode & 0111 ? 1 : 0) << entry.path;
    }
}

TEST_F(BundleInterop, TheProductReaderGivesThePackedHashAndModes) {
    auto held = fsops::HeldDir::from_verified(
        platform::sys::UniqueFd(::open(work.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)), work.path());
    ASSERT_TRUE(held.has_value());
    // The reader unpacks into a new folder inside the held work folder, next to the archive, so
    // the manifest taken of "content" covers the unpacked files alone.
    auto writer = fsops::HeldWriter::create_folder(*held, "content");
    ASSERT_TRUE(writer.has_value());
    auto unpacked = download::unpack_bundle_into(packed.bytes, *writer);
    ASSERT_TRUE(unpacked.has_value()) << unpacked.error().message();
    auto manifest = fsops::validate_skill_source(work / "content");
    ASSERT_TRUE(manifest.has_value()) << manifest.error().message();
    // The hash is computed again from the files on disk, so a match shows that paths and contents
    // survived the round trip.
    EXPECT_EQ(manifest->content_hash, packed.content_hash);
    for (const auto& entry : passing_rows()) {
        struct stat info {};
        ASSERT_EQ(::lstat((work / "content/" + entry.path).c_str(), &info), 0);
        EXPECT_EQ(info.st_mode & 0777, carried_mode(entry.mode)) << entry.path;
    }
}

// Which matching call of one pack_bundle is its own open (or first read after
// that open) of `target`: the manifest walk reaches the same paths before it.
int pack_call(const std::string& root, Call call, const std::string& target) {
    // A dry run records the calls of one successful pack. If the target is opened at records 10
    // and 30, the last open is 30: for openat the answer is the ordinal of that call, and for read
    // it is that of the first matching read after it. A result of 0 means there was no such call.
    hooks::ScopedHooks scope;
    hooks::start_recording();
    EXPECT_TRUE(pack_bundle(root).has_value());
    const auto records = hooks::recorded_calls();
    std::size_t last_open = 0;
    for (std::size_t i = 0; i < records.size(); ++i)
        if (records[i].call == Call::openat && records[i].detail == target) last_open = i;
    int nth = 0;
    for (std::size_t i = 0; i < records.size(); ++i) {
        // Counting matches the target anywhere in the detail, while the last open above needs the
        // exact path. For a target ending in "/docs", opens of files whose recorded path contains
        // it are counted too.
        if (records[i].call != call || records[i].detail.find(target) == std::string::npos) continue;
        ++nth;
        if (i >= last_open) return nth;
    }
    return 0;
}

// Each row finds the right call in a dry run, then packs again and changes the folder just before
// that call. This works because both runs make the same calls in the same order on an unchanged
// folder.
TEST(BundleWriterRaces, ChangesBetweenManifestAndReadAreRefused) {
    struct Row {
        std::string name;
        Call call;             // openat: before the open; read: after it, before the first read
        bool folder = false;   // the call is the open of "docs" rather than of "docs/b.md"
        std::function<void(const std::string& root)> change;
        std::string message;
    };
    const std::string changed(kChanged);
    auto append = [](const std::string& file) {
        int fd = ::open(file.c_str(), O_WRONLY | O_APPEND);
        ASSERT_EQ(::write(fd, "!", 1), 1);
        ::close(fd);
    };
    // Writes one byte in place, turning "contents" into "conXents". The size stays at 8, so a
    // check of the size alone would not notice.
    auto overwrite = [](const std::string& file) {
        int fd = ::open(file.c_str(), O_WRONLY);
        ASSERT_EQ(::pwrite(fd, "X", 1, 3), 1);
        ::close(fd);
    };
    const std::vector<Row> rows = {
        {"replaced by a link", Call::openat, false,
         [](const std::string& root) {
             // The link leads to the very same file, so the bytes read through it would be right.
             // The refusal has to come from the path having become a link.
             fs::rename(root + "/docs/b.md", root + "/elsewhere.md");
             fs::create_symlink(root + "/elsewhere.md", root + "/docs/b.md");
         },
         changed},
        {"grown before the open", Call::openat, false, [&](const std::string& root) { append(root + "/docs/b.md"); },
         changed},
        {"grown before the read", Call::read, false, [&](const std::string& root) { append(root + "/docs/b.md"); },
         changed},
        {"shrunk before the open", Call::openat, false,
         [](const std::string& root) { fs::resize_file(root + "/docs/b.md", 2); }, changed},
        {"shrunk before the read", Call::read, false,
         [](const std::string& root) { fs::resize_file(root + "/docs/b.md", 2); }, changed},
        {"rewritten at its size before the open", Call::openat, false,
         [&](const std::string& root) { overwrite(root + "/docs/b.md"); }, changed},
        {"rewritten at its size before the read", Call::read, false,
         [&](const std::string& root) { overwrite(root + "/docs/b.md"); }, changed},
        {"replaced by a folder", Call::openat, false,
         [](const std::string& root) {
             fs::remove(root + "/docs/b.md");
             fs::create_directory(root + "/docs/b.md");
         },
         changed},
        {"its folder swapped for a link to a copy", Call::openat, true,
         [](const std::string& root) {
             // The copy holds the same files, so their contents would still match the manifest. It
             // is made before the rename, while the folder is still at its old path.
             fs::copy(root + "/docs", root + "/copy", fs::copy_options::recursive);
             fs::rename(root + "/docs", root + "/moved");
             fs::create_directory_symlink(root + "/copy", root + "/docs");
         },
         changed},
        {"its folder replaced by a file", Call::openat, true,
         [](const std::string& root) {
             fs::remove_all(root + "/docs");
             testing::write_file(root + "/docs", "not a folder");
         },
         changed},
        {"removed", Call::openat, false, [](const std::string& root) { fs::remove(root + "/docs/b.md"); },
         "No such file or directory (os error 2)"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        TempDir dir;
        lay_out(dir.path(), {{"SKILL.md", "skill"}, {"docs/a.md", "first"}, {"docs/b.md", "contents"}});
        const std::string target = dir.path() + (row.folder ? "/docs" : "/docs/b.md");
        // The dry run comes first, on the folder as laid out, because the change can be made only
        // once.
        const int nth = pack_call(dir.path(), row.call, target);
        ASSERT_GT(nth, 0);
        hooks::ScopedHooks scope;
        bool ran = false;
        hooks::before_call({row.call, target}, nth, [&] {
            ran = true;
            row.change(dir.path());
        });
        auto packed = pack_bundle(dir.path());
        // Shows that the change really happened at the chosen call, so the refusal below is not
        // due to something else.
        EXPECT_TRUE(ran);
        ASSERT_FALSE(packed.has_value());
        EXPECT_EQ(packed.error().message(), row.message);
    }
}

TEST(BundleWriter, SmallCaps) {
    TempDir dir;
    lay_out(dir.path(), {{"a.md", std::string(513, 'a')}, {"b.md", "b"}});
    // The first file takes a header and 1024 bytes for its 513, the second a header and 512 for
    // its one byte, then 1024 for the end: 3584 in all. A cap equal to the total is accepted.
    const std::uint64_t whole = 512 + 1024 + 512 + 512 + 1024;
    const std::string too_large = "Skill exceeds the cloud upload size limit";
    auto exact = pack_bundle_capped(dir.path(), whole);
    ASSERT_TRUE(exact.has_value());
    EXPECT_EQ(exact->bytes.size(), whole);
    // whole - 1 and whole - 1024: only the end blocks cross the cap; 1535: the first entry does.
    for (std::uint64_t cap : {whole - 1, whole - 1024, std::uint64_t{1535}, std::uint64_t{0}}) {
        // At 2560 both entries fit exactly, leaving no room for the end blocks. The first entry
        // alone needs 1536, one more than 1535.
        SCOPED_TRACE(cap);
        auto refused = pack_bundle_capped(dir.path(), cap);
        ASSERT_FALSE(refused.has_value());
        EXPECT_EQ(refused.error().message(), too_large);
    }
}

TEST(BundleWriter, WriteOctal) {
    struct Row {
        std::size_t width;
        std::uint64_t value;
        std::optional<std::string> written;
    };
    // The last byte of a field is a NUL, so width 8 leaves seven octal digits and width 12 leaves
    // eleven. The largest values are 2^21 - 1 and 2^33 - 1, and one more is refused.
    const std::vector<Row> rows = {
        {8, 0644, std::string("0000644\0", 8)},
        {12, (1ull << 33) - 1, std::string("77777777777\0", 12)},
        {12, 1ull << 33, std::nullopt},
        {8, 1ull << 21, std::nullopt},
        {8, 0, std::string("0000000\0", 8)},
        {12, UINT64_MAX, std::nullopt},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.value);
        std::array<char, 512> header;
        // 'x' is neither an octal digit nor a NUL, so any byte still holding it was not written.
        header.fill('x');
        auto result = write_octal(header, 100, row.value, row.width);
        const std::string bytes(header.data() + 100, row.width);
        if (row.written) {
            ASSERT_TRUE(result.has_value());
            EXPECT_EQ(bytes, *row.written);
        } else {
            ASSERT_FALSE(result.has_value());
            EXPECT_EQ(result.error().message(), "Skill bundle numeric field overflowed");
            // A refused value leaves the field as it was, with no partial digits.
            EXPECT_EQ(bytes, std::string(row.width, 'x'));
        }
        // Counts over the whole header to catch writes outside the field: 504 bytes must remain
        // after a width of 8, and all 512 after a refusal.
        const auto untouched = static_cast<std::size_t>(std::count(header.begin(), header.end(), 'x'));
        EXPECT_EQ(untouched, 512 - (row.written ? row.width : 0));
    }
}

}  // namespace
}  // namespace quenmarrow::cloud::upload
