// The archive reader against hand-made tar streams: what a real code archive
// holds is staged, and every hostile form is refused with its message, nothing
// reaching past the sink's folder and no limit checked only after the bytes.
#include "staging/github_archive.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <clocale>
#include <filesystem>
#include <functional>
#include <vector>

#include "archive_fixture.h"
#include "fsops/held_dir.h"
#include "fsops/held_writer.h"
#include "support/tar_writer.h"
#include "support/temp_dir.h"

namespace quenmarrow::staging {
namespace {

using testing::LongName;
using testing::RawTar;
using testing::TarEntry;
namespace fs = std::filesystem;

// Forwards to the real writer and notes what reached it.
class SpySink final : public fsops::TreeSink {
public:
    // Keeps only a reference, so the real writer has to outlive the spy.
    explicit SpySink(fsops::TreeSink& inner) : inner_(inner) {}
    Result<void> create_dir(std::string_view relative) override {
        // Noted before the call is passed on, so an attempt that the writer refuses is still seen.
        calls.push_back("dir " + std::string(relative));
        return inner_.create_dir(relative);
    }
    Result<std::uint64_t> create_file(std::string_view relative, fsops::ByteReader& reader,
                                      bool executable) override {
        calls.push_back("file " + std::string(relative));
        return inner_.create_file(relative, reader, executable);
    }
    Result<void> copy_tree_from(const fs::path& source) override { return inner_.copy_tree_from(source); }
    // In the order of the calls. Only create_dir and create_file add to it.
    std::vector<std::string> calls;

private:
    fsops::TreeSink& inner_;
};

// What is left of one extraction. It owns the temporary folder, so the staged files can be read
// for as long as this object lives.
struct Staged {
    testing::TempDir dir;
    Result<void> result;
    std::vector<std::string> calls;
    fs::path content() const { return fs::path(dir.path()) / "area" / "content"; }
    // Every entry below the temporary folder, relative to it.
    std::vector<std::string> tree() const {
        std::vector<std::string> entries;
        for (const auto& entry : fs::recursive_directory_iterator(dir.path()))
            entries.push_back(fs::relative(entry.path(), dir.path()).string());
        // Directory iteration has no fixed order, so the paths are sorted before tests compare
        // them.
        std::sort(entries.begin(), entries.end());
        return entries;
    }
};

// Runs one extraction into a fresh "area/content". The area has the temporary folder around it, so
// anything written beside it shows up in tree().
std::unique_ptr<Staged> stage(const std::string& archive, std::string_view selected) {
    auto staged = std::make_unique<Staged>();
    auto held = fsops::HeldDir::create(fs::path(staged->dir.path()) / "area");
    EXPECT_TRUE(held) << held.error().message();
    auto writer = fsops::HeldWriter::create_folder(*held, "content");
    EXPECT_TRUE(writer) << writer.error().message();
    SpySink spy(*writer);
    staged->result = extract_github_archive_into(archive, selected, spy);
    // Copied out, because the spy ends with this function.
    staged->calls = spy.calls;
    return staged;
}

// The archive's top folder and the selected path are both cut off, so
// "tools-main/skills/lint/bin/run" ends up as "content/bin/run". Its folder "bin" has no entry of
// its own and is made on the way.
TEST(ExtractGithubArchive, StagesTheSelectedFolderOnly) {
    auto staged =
        stage(gz(code_archive({folder("tools-main/skills/"), folder("tools-main/skills/lint/"),
                               file("tools-main/skills/lint/SKILL.md", "# lint\n"),
                               file("tools-main/skills/lint/bin/run", "#!/bin/sh\n", 0010),
                               file("tools-main/skills/other/SKILL.md"), file("tools-main/README")})),
              "skills/lint");
    ASSERT_TRUE(staged->result) << staged->result.error().message();
    EXPECT_EQ(staged->tree(), (std::vector<std::string>{"area", "area/content", "area/content/SKILL.md",
                                                        "area/content/bin", "area/content/bin/run"}));
    EXPECT_EQ(testing::read_file(staged->content() / "SKILL.md"), "# lint\n");
    struct stat info {};
    ASSERT_EQ(::stat((staged->content() / "bin/run").c_str(), &info), 0);
    // Mode 0010 in the archive becomes 0755 on disk. The archive says only whether a file is
    // executable, and the writer sets the bits.
    EXPECT_EQ(info.st_mode & 07777, 0755u) << "only the group execute bit was set";
    ASSERT_EQ(::stat((staged->content() / "SKILL.md").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0111, 0u);
}

// An empty selection takes everything below the top folder. A folder entry that arrives after its
// files must be accepted, and tar type '7', a contiguous file, is staged as a regular one.
TEST(ExtractGithubArchive, WholeBranchAndLaterDirectoryEntries) {
    // Files before their folders, and a folder entry after its files.
    auto staged = stage(gz(code_archive({file("tools-main/a/b/SKILL.md"), folder("tools-main/a/b/"),
                                         folder("tools-main/a/"), typed("tools-main/c", '7')})),
                        "");
    ASSERT_TRUE(staged->result) << staged->result.error().message();
    EXPECT_EQ(staged->tree(),
              (std::vector<std::string>{"area", "area/content", "area/content/a", "area/content/a/b",
                                        "area/content/a/b/SKILL.md", "area/content/c"}));
}

// One refused archive. It is given as a function so that the large ones are built only when their
// case runs.
struct Hostile {
    const char* label;
    std::function<std::string()> archive;
    const char* selected;
    std::string message;
};

// `total` entries: the top folder, the selected SKILL.md and files elsewhere.
std::string many_entries(int total) {
    RawTar tar = code_archive({file("tools-main/s/SKILL.md")});
    // Starts at 2 for the top folder and SKILL.md already there, so a total of 4,001 adds 3,999
    // files.
    for (int i = 2; i < total; ++i) tar.add(file("tools-main/e/" + std::to_string(i), ""));
    return gz(std::move(tar));
}

// The files are empty, so their number alone can reach a limit.
std::string selected_files(int count) {
    RawTar tar = code_archive({});
    for (int i = 0; i < count; ++i) tar.add(file("tools-main/s/f" + std::to_string(i), ""));
    return gz(std::move(tar));
}

// The header claims a size but no content follows. A reader that checked the limit only after
// reading would report a cut-off entry instead.
std::string declared(std::string name, std::uint64_t size) {
    TarEntry entry = file(std::move(name), "");
    entry.declared_size = size;
    RawTar tar = code_archive({entry});
    return tar.gzipped();  // cut where the content would begin
}

// Each of `entries` files behind `headers` GNU long-name headers of `name_bytes`.
std::string long_name_stream(int entries, int headers, std::size_t name_bytes) {
    // Compressed while it is written, so a name of a billion bytes never has to be in memory as a
    // whole.
    testing::GzipStream out;
    for (int e = 0; e < entries; ++e) {
        // With 30 headers of 921,600 bytes, one entry carries about 27.6 million bytes of names
        // and three carry about 83 million. No single header or entry reaches 50 MB, so the limit
        // has to count the whole stream, headers included.
        for (int h = 0; h < headers; ++h) {
            out.write(RawTar::header_block("././@LongLink", 'L', name_bytes, 0644));
            out.write_repeated('a', name_bytes);
            // Tar content fills whole 512-byte blocks, so the next header would be misread without
            // the padding.
            out.write(testing::padding_for(name_bytes));
        }
        out.write(RawTar::header_block("tools-main/f" + std::to_string(e), '0', 0, 0644));
    }
    // Two zero blocks mark the end of a tar stream.
    out.write(std::string(1024, '\0'));
    return out.finish();
}

// A GNU sparse file in pax form: a 5-byte hole, then 5 bytes of data.
std::string sparse_entry() {
    TarEntry entry = file("tools-main/s/sparse", "hello");
    // The entry is built with file() like an ordinary one, so these records are what gives it away
    // as sparse.
    entry.pax = {{"GNU.sparse.numblocks", "1"}, {"GNU.sparse.map", "5,5"}, {"GNU.sparse.size", "10"}};
    return gz(code_archive({entry}));
}

std::string cut(std::string bytes, std::size_t keep) {
    bytes.resize(keep);
    return bytes;
}

TEST(ExtractGithubArchive, RefusesHostileArchives) {
    const std::string unsupported = "GitHub archive contains a link or unsupported entry";
    const std::string unsafe = "GitHub archive contains an unsafe path";
    const std::string stream_limit = "GitHub archive exceeds the 50 MB uncompressed limit";
    const std::string entry_limit = "GitHub archive exceeds the 4,000 entry limit";
    const std::string no_files = "The selected GitHub path contains no files";
    // The 4,000 bytes of content leave room for a cut that falls inside the file's data.
    const std::string raw_ok = [] {
        RawTar tar = code_archive({file("tools-main/s/SKILL.md", std::string(4000, 'k'))});
        tar.end();
        return tar.bytes();
    }();
    const std::string gz_ok = testing::gzip(raw_ok);
    // The order of the checks shows in the sizes. A selected file of 10,485,761 bytes, one over 10
    // MiB, is called oversized, but one of 1 GiB gets the stream message, so the stream limit is
    // looked at first. Unselected entries count towards the stream and entry limits too, even when
    // the selected path does not exist.
    const Hostile cases[] = {
        {"parent", [] { return gz(code_archive({file("../x")})); }, "", unsafe},
        {"inner parent", [] { return gz(code_archive({file("tools-main/s/../../x")})); }, "", unsafe},
        {"absolute", [] { return gz(code_archive({file("/x")})); }, "", unsafe},
        {"dot first", [] { return gz(code_archive({file("./x")})); }, "", unsafe},
        {"symlink", [] { return gz(code_archive({typed("tools-main/s/l", '2', "/etc/passwd")})); }, "",
         unsupported},
        {"hard link", [] { return gz(code_archive({typed("tools-main/s/h", '1', "tools-main/x")})); }, "",
         unsupported},
        {"char device", [] { return gz(code_archive({typed("tools-main/s/d", '3')})); }, "", unsupported},
        {"block device", [] { return gz(code_archive({typed("tools-main/s/b", '4')})); }, "", unsupported},
        {"fifo", [] { return gz(code_archive({typed("tools-main/s/p", '6')})); }, "", unsupported},
        {"sparse", sparse_entry, "", unsupported},
        {"4,001 entries", [] { return many_entries(4001); }, "s", entry_limit},
        {"2,001 selected files", [] { return selected_files(2001); }, "s",
         "GitHub skill exceeds the 2,000 file limit"},
        {"selected file over 10 MiB", [] { return declared("tools-main/s/big", 10'485'761); }, "s",
         "GitHub archive contains an oversized file"},
        {"1 GiB selected entry", [] { return declared("tools-main/s/big", 1ull << 30); }, "s", stream_limit},
        {"1 GiB unselected entry", [] { return declared("tools-main/other/big", 1ull << 30); }, "s",
         stream_limit},
        {"unselected files over 50 MiB",
         [] {
             RawTar tar = code_archive({});
             // Six times 10,000,000 bytes make 60,000,000, over the stream limit, while each file
             // stays below 10 MiB.
             for (int i = 0; i < 6; ++i)
                 tar.add(file("tools-main/other/" + std::to_string(i), std::string(10'000'000, '\0')));
             return gz(std::move(tar));
         },
         "s", stream_limit},
        {"two files of one path",
         [] {
             // The reader does not look for duplicates itself here: the sink refuses to create the
             // file again, and its error 17, EEXIST, is passed on.
             return gz(code_archive({file("tools-main/s/a"), file("tools-main/s/a")}));
         },
         "s", "File exists (os error 17)"},
        {"selected path missing", [] { return gz(code_archive({file("tools-main/s/a")})); }, "t", no_files},
        {"selected path names a file", [] { return gz(code_archive({file("tools-main/s/a")})); }, "s/a",
         no_files},
        {"missing path, 4,001 entries elsewhere", [] { return many_entries(4001); }, "nothing", entry_limit},
        {"long-name stream", [] { return long_name_stream(3, 30, 900 * 1024); }, "", stream_limit},
        {"1 GB long-name header", [] { return long_name_stream(1, 1, 1'000'000'000); }, "",
         "Invalid GitHub archive entry: "},
        {"cut inside file data",
         [raw_ok] { return testing::gzip(cut(raw_ok, raw_ok.size() - 1024 - 512 - 3000)); }, "s",
         "Invalid GitHub archive entry: "},
        {"cut inside a header", [raw_ok] { return testing::gzip(cut(raw_ok, 512 * 3 + 100)); }, "s",
         "Invalid GitHub archive entry: "},
        {"cut inside the gzip stream", [gz_ok] { return cut(gz_ok, gz_ok.size() - 6); }, "s",
         "Invalid GitHub archive"},
        {"plain tar", [raw_ok] { return raw_ok; }, "s",
         "Invalid GitHub archive: the archive is not gzip-compressed"},
        {"neither", [] { return std::string("<html>rate limited</html>"); }, "s", "Invalid GitHub archive: "},
    };
    for (const auto& hostile : cases) {
        SCOPED_TRACE(hostile.label);
        auto staged = stage(hostile.archive(), hostile.selected);
        ASSERT_FALSE(staged->result);
        const std::string& message = staged->result.error().message();
        // These messages end in details of the particular failure, so only their beginning is
        // compared.
        if (hostile.message.ends_with(": ") || hostile.message == "Invalid GitHub archive")
            EXPECT_TRUE(message.starts_with(hostile.message)) << message;
        else
            EXPECT_EQ(message, hostile.message);
        // Files staged before the refusal may remain in the area, but nothing may lie outside it.
        for (const auto& entry : staged->tree()) EXPECT_TRUE(entry.starts_with("area")) << entry;
    }
}

// The counterpart of the refusals: 4,000 entries, 2,000 files and exactly 10,485,760 bytes still
// pass, so a limit moved by one fails here or there.
TEST(ExtractGithubArchive, LimitsPassAtTheirValue) {
    auto four_thousand = stage(many_entries(4000), "s");
    EXPECT_TRUE(four_thousand->result) << four_thousand->result.error().message();
    auto two_thousand = stage(selected_files(2000), "s");
    EXPECT_TRUE(two_thousand->result) << two_thousand->result.error().message();
    RawTar tar = code_archive({file("tools-main/s/big", std::string(10'485'760, 'b'))});
    auto largest = stage(gz(std::move(tar)), "s");
    ASSERT_TRUE(largest->result) << largest->result.error().message();
    EXPECT_EQ(fs::file_size(largest->content() / "big"), 10'485'760u);
}

// All the bytes are really in this archive, so the refusal comes from the size in the header and
// not from missing data.
TEST(ExtractGithubArchive, OversizedFileIsRefusedBeforeTheSinkSeesIt) {
    RawTar tar =
        code_archive({file("tools-main/s/SKILL.md"), file("tools-main/s/big", std::string(10'485'761, 'b'))});
    auto staged = stage(gz(std::move(tar)), "s");
    ASSERT_FALSE(staged->result);
    // The file before it was passed on normally. The sink was not even asked to create the big
    // one.
    EXPECT_EQ(staged->calls, std::vector<std::string>{"file SKILL.md"});
}

// Names in pax records are UTF-8 and in plain headers raw bytes; both must be
// read the same whatever the process locale is.
std::vector<std::string> name_outcomes() {
    std::vector<std::string> outcomes;
    // The first two are the same UTF-8 name, once in a pax record and once in a plain header. The
    // third has the single byte 0xe9, which is not valid UTF-8 and must be refused.
    const std::pair<std::string, LongName> names[] = {
        {"tools-main/s/caf\xc3\xa9.md", LongName::pax},
        {"tools-main/s/caf\xc3\xa9.md", LongName::none},
        {"tools-main/s/caf\xe9.md", LongName::none},
    };
    for (const auto& [name, form] : names) {
        TarEntry entry = file(name);
        entry.long_name = form;
        auto staged = stage(gz(code_archive({entry})), "s");
        outcomes.push_back(staged->result ? "ok" : staged->result.error().message());
    }
    return outcomes;
}

TEST(ExtractGithubArchive, NamesDoNotDependOnTheLocale) {
    const std::vector<std::string> expected{"ok", "ok", "Invalid archive path: the name is not valid UTF-8"};
    EXPECT_EQ(name_outcomes(), expected);
    // The locale belongs to the whole process, so the second run takes place in a forked child and
    // the later tests keep theirs. The pipe brings back one byte as the answer.
    int pipe_fds[2];
    ASSERT_EQ(::pipe(pipe_fds), 0);
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::close(pipe_fds[0]);
        // A system without this locale answers 'n' as well. Failed expectations in the child do
        // not reach the parent, so the comparison must be part of the answer.
        bool same = std::setlocale(LC_ALL, "C.UTF-8") != nullptr && name_outcomes() == expected;
        char answer = same ? 'y' : 'n';
        (void)!::write(pipe_fds[1], &answer, 1);
        ::_exit(0);
    }
    ::close(pipe_fds[1]);
    // If the child dies without writing, read returns 0 because the parent has closed its own
    // write end. The test then fails instead of hanging.
    char answer = 0;
    EXPECT_EQ(::read(pipe_fds[0], &answer, 1), 1);
    ::close(pipe_fds[0]);
    // Only needed to collect the child; the verdict is the byte from the pipe.
    int status = 0;
    ::waitpid(child, &status, 0);
    EXPECT_EQ(answer, 'y');
}

}  // namespace
}  // namespace quenmarrow::staging
