// unpack_bundle_into over hostile and valid bundles into a real HeldWriter:
// one table of reasons, what an accepted bundle writes (paths, modes, folders),
// the limits at and past their values, and interoperation with GNU tar,
// Python's tarfile and libarchive. Nothing may appear outside the sink's folder.
#include "cloud/download/unpack_bundle.h"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "fsops/hashing.h"
#include "fsops/held_dir.h"
#include "fsops/held_writer.h"
#include "support/bundle_writer.h"
#include "support/temp_dir.h"

namespace quenmarrow::cloud::download {
namespace {

namespace fs = std::filesystem;
namespace bundle = testing::bundle;
using bundle::File;
using testing::TempDir;

const std::string kSkill = "---\nname: demo\n---\nBody\n";
// Refusals over a bundle's form carry this text in front of the reason. The bundle cap and the
// writer's own limits report without it, so those tests spell out their whole message.
const std::string kPrefix = "Cloud skill download is not a safe skill bundle: ";

// Puts SKILL.md in front of the given files, so a case lists just what it adds. The extra file
// counts toward the limits: 2,000 files passed here make a bundle of 2,001.
std::string skill_bundle(std::vector<File> more = {}) {
    more.insert(more.begin(), File{"SKILL.md", kSkill});
    return bundle::pack(more);
}

// Wraps one hand-made header between a valid SKILL.md and a proper end marker, which leaves that
// header as the one thing wrong with the bundle. The header goes in as given, so a caller that
// edits its fields has to seal it first.
std::string with_header(std::string header, std::string_view data = "") {
    return bundle::file_entry({"SKILL.md", kSkill}) + bundle::entry(header, data) + bundle::end_marker();
}

std::string typed(char type) { return bundle::header("x", 0, type); }

// Every unpack writes into its own new folder "content-N" of the held folder.
class UnpackTest : public ::testing::Test {
protected:
    // Each call moves `folder` on to the next name, content-1 and then content-2, so whatever a
    // refused bundle left behind cannot collide with the next one. written() and mode_of()
    // therefore look at the latest unpack only; check one result before starting another.
    Result<void> unpack(const std::string& bytes) {
        folder = "content-" + std::to_string(++count);
        auto writer = fsops::HeldWriter::create_folder(held(), folder);
        EXPECT_TRUE(writer.has_value());
        return unpack_bundle_into(bytes, *writer);
    }
    std::string written(const std::string& relative = "") const {
        return dir.path() + "/" + folder + (relative.empty() ? "" : "/" + relative);
    }
    // Opened on first use and kept for the rest of the test, so repeated unpacks share one held
    // folder and differ only in the content folder below it.
    const fsops::HeldDir& held() {
        if (!held_) {
            auto opened = fsops::HeldDir::from_verified(
                platform::sys::UniqueFd(::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)),
                dir.path());
            EXPECT_TRUE(opened.has_value());
            held_.emplace(std::move(*opened));
        }
        return *held_;
    }
    // Only the content folders, and nothing in the held folder besides them.
    void expect_nothing_outside() const {
        // A path such as ../x would climb out of content-N and land right here, beside the content
        // folders, where its name gives it away.
        for (const auto& item : fs::directory_iterator(dir.path()))
            EXPECT_TRUE(item.path().filename().string().starts_with("content-")) << item.path();
    }
    // lstat looks at the entry itself and not at a link's target. The mask 07777 keeps the setuid,
    // setgid and sticky bits, so a setuid bit that survived the unpack would show up as a wrong
    // mode.
    unsigned mode_of(const std::string& relative) const {
        struct stat info {};
        EXPECT_EQ(::lstat(written(relative).c_str(), &info), 0) << relative;
        return info.st_mode & 07777;
    }

    TempDir dir;
    std::optional<fsops::HeldDir> held_;
    std::string folder;
    int count = 0;
};

// One row of the table: a label for failure output, the raw bundle, and the expected reason
// without kPrefix, which the test puts in front.
struct Refused {
    std::string name;
    std::string bytes;
    std::string reason;
};

std::vector<Refused> refused_bundles() {
    std::vector<Refused> cases;
    auto add = [&](std::string name, std::string bytes, std::string reason) {
        cases.push_back({std::move(name), std::move(bytes), std::move(reason)});
    };
    std::string valid = skill_bundle();

    add("1023 bytes", std::string(1023, '\0'), "the archive is truncated");
    add("length not a multiple of 512", valid + std::string(100, '\0'), "the archive is truncated");
    // The end marker is two zero blocks of 512 bytes, so dropping the last 1,024 bytes leaves a
    // complete entry with nothing to close the archive.
    add("no end marker", valid.substr(0, valid.size() - 1024), "the archive is truncated");
    // The header promises 4,096 bytes, but only the 24 bytes of kSkill with their padding and the
    // end marker follow. Running out of archive is the reason given, although the header itself is
    // well formed.
    std::string past = bundle::header("SKILL.md", 4096);
    add("size past the end", bundle::entry(past, kSkill) + bundle::end_marker(), "the archive is truncated");
    add("end marker truncated", bundle::header("SKILL.md", 0) + std::string(512, '\0'),
        "the end marker is truncated");
    // Zeros after the end marker count as data too: the archive has to end exactly at its second
    // zero block.
    add("one more zero block", valid + std::string(512, '\0'), "the archive has trailing data");

    // Each value fills the 12-byte size field at offset 124. The explicit length 12 matters,
    // because a string built from the literal alone would stop at its first NUL and put() would
    // get a shorter field.
    for (auto [label, field] : std::vector<std::pair<std::string, std::string>>{
             {"leading spaces", std::string("   1234\0\0\0\0\0", 12)},
             {"base-256", std::string("\x80\0\0\0\0\0\0\0\0\0\x04\x00", 12)},
             {"minus one", std::string("-1\0\0\0\0\0\0\0\0\0\0", 12)},
             {"lone plus", std::string("+\0\0\0\0\0\0\0\0\0\0\0", 12)},
             {"digit 8", std::string("00000000008\0", 12)},
             {"empty", std::string(12, '\0')},
         }) {
        std::string h = bundle::header("a.md", 0);
        bundle::put(h, 124, field);
        // Sealing comes after the edit, so the checksum matches the new bytes and the size is what
        // gets refused. Without it these rows would report an invalid header instead.
        bundle::seal(h);
        add("size " + label, with_header(h), "an entry size is invalid");
    }
    std::string changed = bundle::header("a.md", 0);
    // Deliberately not sealed: 'a' becoming 'b' raises the byte sum by one, and the stored
    // checksum no longer fits.
    changed[0] = 'b';
    add("name changed after the checksum", with_header(changed), "an archive header is invalid");
    std::string blank_sum = bundle::header("a.md", 0);
    // Offset 148 is the checksum field. A tar checksum is summed as if this field held spaces, yet
    // actual spaces there are no number and are refused.
    bundle::put(blank_sum, 148, std::string(8, ' '));
    add("checksum of spaces", with_header(blank_sum), "an archive header is invalid");

    // Folders named again make nothing, so only the bundle's own count refuses these.
    std::string many = bundle::file_entry({"SKILL.md", kSkill});
    // With SKILL.md this makes 4,001 entries, while the names run only from d0 to d9.
    for (int i = 0; i < 4000; ++i) many += bundle::folder_entry("d" + std::to_string(i % 10));
    add("4001 entries", many + bundle::end_marker(), "too many entries");

    std::string gnu = bundle::header("a.md", 0);
    bundle::put(gnu, 257, std::string("ustar  \0", 8));
    bundle::seal(gnu);
    add("GNU magic", with_header(gnu), "an entry is not ustar");
    std::string none = bundle::header("a.md", 0);
    bundle::put(none, 257, std::string(8, '\0'));
    bundle::seal(none);
    add("no magic", with_header(none), "an entry is not ustar");

    // A symlink has a reason of its own. Hard links, devices and FIFOs share the next one, and the
    // remaining type flags, among them the PAX and GNU extension headers, count as unsupported.
    add("symlink", with_header(typed('2')), "the skill contains a symlink");
    for (char type : {'1', '3', '4', '6'})
        add(std::string("type ") + type, with_header(typed(type)), "the skill contains a non-regular file");
    for (char type : {'7', 'g', 'x', 'K', 'L', 'S', 'A', '\x01'})
        add(std::string("type ") + type, with_header(typed(type)), "an entry type is unsupported");
    add("libarchive hard link", bundle::foreign_bundle(bundle::ForeignKind::HardLink),
        "the skill contains a non-regular file");
    add("libarchive character device", bundle::foreign_bundle(bundle::ForeignKind::CharDevice),
        "the skill contains a non-regular file");
    add("libarchive block device", bundle::foreign_bundle(bundle::ForeignKind::BlockDevice),
        "the skill contains a non-regular file");
    add("libarchive FIFO", bundle::foreign_bundle(bundle::ForeignKind::Fifo),
        "the skill contains a non-regular file");
    add("libarchive PAX path", bundle::foreign_bundle(bundle::ForeignKind::PaxLongPath),
        "an entry type is unsupported");
    // GNU tar's format has its own magic, which is looked at before the type.
    add("libarchive GNU long name", bundle::foreign_bundle(bundle::ForeignKind::GnuLongName),
        "an entry is not ustar");

    add("name byte 0xFF", with_header(bundle::header("a\xFF.md", 0)), "a path is not UTF-8");
    // These are headers of regular files, so "docs/" is refused here although a folder entry may
    // end in one slash. Even the harmless-looking ./SKILL.md is refused: a path has to be in its
    // plain form already.
    for (std::string path : {"../x", "a/../b", "/abs", "./SKILL.md", "a\\b", "a//b", "docs/", "a/.", "."})
        add("path " + path, with_header(bundle::header(path, 0)), "a path is unsafe");
    add("folder //", with_header(bundle::header("a//", 0, '5')), "a path is unsafe");
    std::string dots = bundle::header("x", 0);
    // Offset 345 is the ustar prefix field, which is joined to the name with a slash. Neither
    // field is a climbing path by itself in the name check, but together they give ../x.
    bundle::put(dots, 345, "..");
    bundle::seal(dots);
    add("prefix .. with name x", with_header(dots), "a path is unsafe");

    add("folder with a body", with_header(bundle::header("docs", 1, '5'), "x"),
        "a directory entry has a body");

    std::vector<File> files;
    for (int i = 0; i < 2000; ++i) files.push_back({"f" + std::to_string(i), ""});
    add("2001 files", skill_bundle(files), "too many files");

    add("file of 10485761 bytes", skill_bundle({{"big", std::string(10'485'761, 'a')}}),
        "a file exceeds the per-file size limit");
    std::vector<File> total;
    for (int i = 0; i < 4; ++i) total.push_back({"t" + std::to_string(i), std::string(10'485'760, 'a')});
    // Four files of 10,485,760 bytes make 41,943,040. This one has 10,485,737 and SKILL.md 24,
    // which gives 52,428,801, one byte over the total while no single file passes its own limit.
    total.push_back({"last", std::string(10'485'760 - kSkill.size() + 1, 'a')});
    add("total of 52428801", skill_bundle(total), "the skill exceeds the total size limit");

    add("case only", skill_bundle({{"Docs/A.md", "1"}, {"docs/a.md", "2"}}),
        "the skill contains duplicate paths");
    // U+212A folds to a plain k, so the two names clash although their bytes differ. Comparing
    // with ASCII lower case alone would let both through.
    add("Kelvin sign", skill_bundle({{"docs/\u212A.md", "1"}, {"docs/k.md", "2"}}),
        "the skill contains duplicate paths");
    add("dotted I under any locale", skill_bundle({{"Docs/I.md", "1"}, {"docs/i.md", "2"}}),
        "the skill contains duplicate paths");
    add("one path twice", skill_bundle({{"a.md", "1"}, {"a.md", "2"}}), "the skill contains duplicate paths");
    // A folder may be named again by another folder entry, but a file may not take a path that a
    // folder already has.
    add("folder then file",
        bundle::file_entry({"SKILL.md", kSkill}) + bundle::folder_entry("a") +
            bundle::file_entry({"a", "x"}) + bundle::end_marker(),
        "the skill contains duplicate paths");

    add("1024 zero bytes", bundle::end_marker(), "the skill has no files");
    add("only folders", bundle::folder_entry("docs") + bundle::end_marker(), "the skill has no files");
    return cases;
}

TEST_F(UnpackTest, RefusesEveryUnsafeBundleWithItsReason) {
    for (const auto& c : refused_bundles()) {
        auto result = unpack(c.bytes);
        ASSERT_FALSE(result.has_value()) << c.name;
        EXPECT_EQ(result.error().message(), kPrefix + c.reason) << c.name;
    }
    expect_nothing_outside();
}

TEST_F(UnpackTest, OverTheBundleCapIsTooLarge) {
    // This length is no multiple of 512 either, so the expected message also shows that the cap is
    // checked before the block length.
    auto result = unpack(std::string(55'499'825, '\0'));
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().message(), "Cloud skill download exceeds the bundle size limit");
}

TEST_F(UnpackTest, SizeDigitsStopAtNulOrSpace) {
    for (char stop : {'\0', ' '}) {
        // The octal digits 1234 are 512 + 128 + 24 + 4 = 668, the length of the data. Reading them
        // as decimal would run past the entry.
        std::string data(668, 'z');
        std::string h = bundle::header("a.md", 668);
        bundle::put(h, 124, std::string("00000001234") + stop);
        bundle::seal(h);
        ASSERT_TRUE(unpack(with_header(h, data)).has_value());
        EXPECT_EQ(testing::read_file(written("a.md")), data);
        std::string plus = bundle::header("b.md", 3);
        // A plus sign before digits is accepted, while the lone plus in the table of refusals is
        // not.
        bundle::put(plus, 124, std::string("+0000000003") + stop);
        bundle::seal(plus);
        ASSERT_TRUE(unpack(with_header(plus, "abc")).has_value());
    }
}

TEST_F(UnpackTest, FoldersMayRepeatAndFollowTheirFiles) {
    std::string bytes = bundle::folder_entry("docs/") + bundle::file_entry({"SKILL.md", kSkill}) +
                        bundle::file_entry({"docs/a.md", "a"}) + bundle::folder_entry("docs") +
                        bundle::folder_entry("empty") + bundle::folder_entry("empty/") + bundle::end_marker();
    ASSERT_TRUE(unpack(bytes).has_value());
    EXPECT_TRUE(fs::is_directory(written("docs")));
    EXPECT_TRUE(fs::is_directory(written("empty")));
    EXPECT_EQ(testing::read_file(written("docs/a.md")), "a");
}

TEST_F(UnpackTest, ModesBecome0755Or0644) {
    // Eight NULs in the mode field at offset 100 are read as no execute permission and not as an
    // error, so the file becomes 0644.
    std::string nul_mode = bundle::header("nul.md", 1);
    bundle::put(nul_mode, 100, std::string(8, '\0'));
    bundle::seal(nul_mode);
    std::string bytes = bundle::file_entry({"SKILL.md", kSkill}) +
                        bundle::entry(bundle::header("run", 1, '0', 0744), "x") +
                        bundle::entry(bundle::header("read", 1, '0', 0640), "x") +
                        bundle::entry(bundle::header("setuid", 1, '0', 04711), "x") +
                        bundle::entry(nul_mode, "x") + bundle::end_marker();
    ASSERT_TRUE(unpack(bytes).has_value());
    EXPECT_EQ(mode_of("run"), 0755u);
    EXPECT_EQ(mode_of("read"), 0644u);
    EXPECT_EQ(mode_of("setuid"), 0755u);
    EXPECT_EQ(mode_of("nul.md"), 0644u);
}

TEST_F(UnpackTest, FullNameFieldsAndPrefixSplitsGiveTheirPaths) {
    // 97 + 3 characters fill the 100-byte name field and leave no room for a NUL, so a reader that
    // looks for one would run on into the mode. The second path has 150 characters and fits only
    // when split at its slash into prefix and name.
    std::string hundred = std::string(97, 'n') + ".md";
    std::string long_path = std::string(49, 'p') + "/" + std::string(100, 'q');
    ASSERT_EQ(bundle::header(hundred, 0).substr(0, 100), hundred);
    ASSERT_TRUE(unpack(skill_bundle({{hundred, "h"}, {long_path, "l"}})).has_value());
    EXPECT_EQ(testing::read_file(written(hundred)), "h");
    EXPECT_EQ(testing::read_file(written(long_path)), "l");
}

TEST_F(UnpackTest, LimitsAtTheirValuesAreAccepted) {
    std::vector<File> files;
    for (int i = 0; i < 1999; ++i) files.push_back({"f/" + std::to_string(i), ""});
    ASSERT_TRUE(unpack(skill_bundle(files)).has_value());

    std::vector<File> total;
    for (int i = 0; i < 4; ++i) total.push_back({"t" + std::to_string(i), std::string(10'485'760, 'a')});
    // SKILL.md's 24 bytes are taken off, which brings the total to exactly 52,428,800.
    total.push_back({"u", std::string(10'485'760 - kSkill.size(), 'b')});
    ASSERT_TRUE(unpack(skill_bundle(total)).has_value());
    EXPECT_EQ(fs::file_size(written("t0")), 10'485'760u);

    std::string entries = bundle::file_entry({"SKILL.md", kSkill});
    for (int i = 0; i < 3999; ++i) entries += bundle::folder_entry("d" + std::to_string(i % 10));
    ASSERT_TRUE(unpack(entries + bundle::end_marker()).has_value());
}

// The writer counts the folders it makes on its own, the root included, so the
// 4,001st entry of the skill is refused before it is made, not after the unpack.
TEST_F(UnpackTest, TreeLimitsCountFoldersThatNoEntryNames) {
    std::vector<File> files;
    // The tree holds 1,998 folders with a file each, then x and x/f, SKILL.md and the root: 3,996
    // + 2 + 1 + 1 = 4,000. The bundle itself has just 2,000 files, which is within the file limit.
    for (int i = 1; i <= 1998; ++i) files.push_back({"d" + std::to_string(i) + "/f", ""});
    files.push_back({"x/f", ""});
    ASSERT_TRUE(unpack(skill_bundle(files)).has_value());
    ASSERT_TRUE(fsops::validate_skill_source(written()).has_value()) << "4,000 entries with the root";

    // The file count stays at 2,000; the extra folder y alone makes the 4,001st entry.
    files.back() = {"x/y/f", ""};
    auto result = unpack(skill_bundle(files));
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().message(), "Skill contains too many filesystem entries");
    EXPECT_FALSE(fs::exists(written("x/y/f")));
}

TEST_F(UnpackTest, WithoutTopLevelSkillFileValidationRefuses) {
    // The unpack does not ask for a top-level SKILL.md. That rule belongs to
    // validate_skill_source, so a caller has to run it on the unpacked folder.
    ASSERT_TRUE(unpack(bundle::pack({{"docs/SKILL.md", kSkill}})).has_value());
    auto manifest = fsops::validate_skill_source(written());
    ASSERT_FALSE(manifest.has_value());
    EXPECT_EQ(manifest.error().message(), "A skill must contain SKILL.md");
}

// A small skill folder with a subfolder, an executable and a 512-byte file.
void make_source(const std::string& root) {
    testing::make_dirs(root + "/docs/deep");
    testing::write_file(root + "/SKILL.md", kSkill);
    // 512 bytes fill one tar block exactly, so no padding follows and the next header comes
    // straight after the data.
    testing::write_file(root + "/docs/a.md", std::string(512, 'a'));
    testing::write_file(root + "/docs/deep/b.txt", "b");
    testing::write_file(root + "/run.sh", "#!/bin/sh\n");
    fs::permissions(root + "/run.sh", fs::perms(0755));
}

TEST_F(UnpackTest, GnuTarAndTheTestWriterGiveTheSourceTreeHash) {
    TempDir source;
    make_source(source.path());
    auto expected = fsops::hash_directory(source.path());
    ASSERT_TRUE(expected.has_value());

    // Written beside the source folder and not into it, so the archive does not become part of the
    // tree.
    std::string tar_file = source.path() + ".tar";
    // A blocking factor of 1 keeps GNU tar from padding the archive past its end marker. The
    // members are named one by one because archiving "." would give paths starting with ./, which
    // are refused.
    std::string command =
        "cd '" + source.path() + "' && tar --format=ustar -b 1 -cf '" + tar_file + "' SKILL.md docs run.sh";
    ASSERT_EQ(std::system(command.c_str()), 0);
    std::string gnu = testing::read_file(tar_file);
    fs::remove(tar_file);
    ASSERT_TRUE(unpack(gnu).has_value());
    auto unpacked = fsops::hash_directory(written());
    ASSERT_TRUE(unpacked.has_value());
    EXPECT_EQ(unpacked->content_hash, expected->content_hash);
    EXPECT_EQ(mode_of("run.sh"), 0755u);

    ASSERT_TRUE(unpack(bundle::pack(bundle::files_of(source.path()))).has_value());
    auto ours = fsops::hash_directory(written());
    ASSERT_TRUE(ours.has_value());
    EXPECT_EQ(ours->content_hash, expected->content_hash);
}

TEST_F(UnpackTest, GnuTarDefaultRecordPaddingIsTrailingData) {
    TempDir source;
    make_source(source.path());
    std::string tar_file = source.path() + ".tar";
    std::string command = "cd '" + source.path() + "' && tar --format=ustar -cf '" + tar_file + "' SKILL.md";
    ASSERT_EQ(std::system(command.c_str()), 0);
    std::string padded = testing::read_file(tar_file);
    fs::remove(tar_file);
    // One header block, one data block and the end marker come to 2,048 bytes. Tar fills up its
    // default record of 20 blocks, so 8,192 zero bytes follow the marker.
    ASSERT_EQ(padded.size(), 10'240u);
    auto result = unpack(padded);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().message(), kPrefix + "the archive has trailing data");
}

TEST_F(UnpackTest, OtherReadersListTheTestWritersBundles) {
    // 513 bytes need a second data block with 511 bytes of padding, and the long path needs the
    // prefix field. A mistake in either would throw a reader off the headers that follow.
    std::string bytes = skill_bundle({{"docs/a.md", std::string(513, 'a')},
                                      {std::string(49, 'p') + "/" + std::string(100, 'q'), "l"},
                                      {"run", "x", true}});
    archive* reader = archive_read_new();
    archive_read_support_format_tar(reader);
    ASSERT_EQ(archive_read_open_memory(reader, bytes.data(), bytes.size()), ARCHIVE_OK);
    archive_entry* item = nullptr;
    int listed = 0;
    while (archive_read_next_header(reader, &item) == ARCHIVE_OK) ++listed;
    EXPECT_EQ(listed, 4);
    archive_read_free(reader);

    // The libarchive check has already run by now, so a machine without Python skips only the
    // second reader.
    if (std::system("python3 -c 'import tarfile' >/dev/null 2>&1") != 0) GTEST_SKIP() << "no python3";
    std::string file = dir.path() + "/listed.tar";
    testing::write_file(file, bytes);
    std::string command =
        "python3 -c \"import sys,tarfile; t=tarfile.open(sys.argv[1], errorlevel=2); "
        "assert len(t.getmembers())==4\" '" +
        file + "'";
    EXPECT_EQ(std::system(command.c_str()), 0);
}

}  // namespace
}  // namespace quenmarrow::cloud::download
