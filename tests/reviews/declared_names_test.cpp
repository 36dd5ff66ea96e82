/*
 * Pins down how the name a skill declares in the front matter of SKILL.md is read and compared.
 * Reading has three outcomes: a name, none declared, or unreadable. The first test feeds text
 * directly, the second goes through real files to check size and file type, and the Naming tests
 * store whole revisions under their content hash and compare the declarations of two of them.
 */
#include "reviews/declared_names.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "fsops/hashing.h"
#include "support/temp_dir.h"

namespace quenmarrow::reviews {
namespace {

using testing::TempDir;
using testing::write_file;
namespace fs = std::filesystem;

Declaration named(std::string text) { return Declaration::named(std::move(text)); }

// The body must end with a newline, otherwise the closing dashes would not start a line of their
// own and the block would stay open.
std::string front(std::string body) { return "---\n" + body + "---\nbody\n"; }

// Nine levels of aliases over a list of nine items: a1 stands for 81 items, a2 for 729, and a9 for
// 9^10, about 3.5 billion. The name comes last, so a reader has to get past all of them to find
// it.
std::string alias_bomb() {
    std::string yaml = "a0: &a0 [x, x, x, x, x, x, x, x, x]\n";
    for (int i = 1; i <= 9; ++i) {
        std::string list;
        for (int j = 0; j < 9; ++j) list += (j ? ", *a" : "*a") + std::to_string(i - 1);
        yaml += "a" + std::to_string(i) + ": &a" + std::to_string(i) + " [" + list + "]\n";
    }
    return yaml + "name: bomb\n";
}

TEST(Declaration, ReadsTheFrontMatterOfItsText) {
    // One character, two bytes in UTF-8 but a single UTF-16 unit. The 40,000 of them below take
    // 80,000 bytes, more than 65,536, and must still be accepted, which shows that the limit
    // counts units and not bytes.
    const std::string e_acute = "\xC3\xA9";
    std::string many_e;
    for (int i = 0; i < 40000; ++i) many_e += e_acute;
    // "name: x\n" is 8 units; the filler comment line brings the text to the limit.
    auto sized = [](std::size_t units) { return "name: x\n#" + std::string(units - 8 - 2, 'c') + "\n"; };
    // The line between the outcomes: a missing key or a null value declares nothing, while a key
    // holding anything but non-blank text is unreadable. Quotes or a !!str tag turn 42 into text.
    // A duplicate key makes the whole block unreadable, even when it is nested away from the name.
    struct Case {
        const char* label;
        std::string text;
        Declaration expected;
    } cases[] = {
        {"plain name", front("name: pdf\n"), named("pdf")},
        {"BOM and CRLF", "\xEF\xBB\xBF---\r\nname: pdf\r\n---\r\n", named("pdf")},
        {"closed by ...", "---\nname: pdf\n...\n", named("pdf")},
        {"unclosed", "---\nname: pdf\n", Declaration::unreadable()},
        {"blank name", front("name: \"  \"\n"), Declaration::unreadable()},
        {"no name key", front("description: d\n"), Declaration::none()},
        {"null name", front("name: null\n"), Declaration::none()},
        {"tilde name", front("name: ~\n"), Declaration::none()},
        {"number name", front("name: 42\n"), Declaration::unreadable()},
        {"float name", front("name: 3.5\n"), Declaration::unreadable()},
        {"bool name", front("name: true\n"), Declaration::unreadable()},
        {"inf name", front("name: .inf\n"), Declaration::unreadable()},
        {"quoted number", front("name: '42'\n"), named("42")},
        {"tagged number", front("name: !!str 42\n"), named("42")},
        {"yes is text", front("name: yes\n"), named("yes")},
        {"name kept untrimmed", front("name: \" pdf \"\n"), named(" pdf ")},
        {"list name", front("name: [a, b]\n"), Declaration::unreadable()},
        {"two documents", front("name: a\n--- {name: b}\n"), Declaration::unreadable()},
        {"tilde document", front("~\n"), Declaration::none()},
        {"empty front matter", "---\n---\n", Declaration::none()},
        {"scalar document", front("just text\n"), Declaration::unreadable()},
        {"no front matter", "# Title\nname: pdf\n", Declaration::none()},
        {"empty file", "", Declaration::none()},
        {"name twice", front("name: a\nname: b\n"), Declaration::unreadable()},
        {"nested key twice", front("name: a\nmeta: {k: 1, k: 2}\n"), Declaration::unreadable()},
        {"same value under two keys", front("name: a\nother: a\n"), named("a")},
        {"alias bomb then name", front(alias_bomb()), named("bomb")},
        {"600 nested brackets", front("name: " + std::string(600, '[') + std::string(600, ']') + "\n"),
         Declaration::unreadable()},
        {"65,536 units", "---\n" + sized(65536) + "---\n", named("x")},
        {"65,537 units", "---\n" + sized(65537) + "---\n", Declaration::unreadable()},
        {"40,000 e-acute", front("name: x\n#" + many_e + "\n"), named("x")},
        {"invalid UTF-8", front("name: \xFF\n"), Declaration::unreadable()},
        {"syntax error", front("name: [unclosed\n"), Declaration::unreadable()},
    };
    for (const auto& c : cases) {
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(declaration_of_text(c.text), c.expected) << c.label;
        // An alias bomb must not be expanded; "at once" is generous here.
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5)) << c.label;
    }
}

TEST(Declaration, ReadsSkillMdOnlyAsABoundedRegularFile) {
    TempDir dir;
    // Sixteen bytes short of 10 MiB. The front matter used below is 18 bytes long, so cutting 2
    // more bytes makes a file of exactly 10 MiB.
    const std::string ten_mib(10u * 1024 * 1024 - 16, ' ');
    auto folder = [&](std::string name) {
        fs::create_directories(dir / name);
        return dir / name;
    };

    write_file(folder("exact") + "/SKILL.md",
               "---\nname: big\n---\n" + ten_mib.substr(0, ten_mib.size() - 2));
    ASSERT_EQ(fs::file_size(dir / "exact/SKILL.md"), 10u * 1024 * 1024);
    EXPECT_EQ(declaration(dir / "exact"), named("big"));
    // Cuts only 1 byte, so the file is one byte over the limit and is refused, although its name
    // stands at the very start.
    write_file(folder("over") + "/SKILL.md", "---\nname: big\n---\n" + ten_mib.substr(0, ten_mib.size() - 1));
    EXPECT_EQ(declaration(dir / "over"), Declaration::unreadable());

    // Nothing at that path means no declaration, whether the file or its whole folder is absent.
    // The cases after these have something there that is not a regular file, which is unreadable
    // instead.
    EXPECT_EQ(declaration(folder("missing")), Declaration::none());
    EXPECT_EQ(declaration(dir / "no-such-folder"), Declaration::none());

    write_file(folder("target") + "/SKILL.md", front("name: linked\n"));
    fs::create_directories(dir / "link");
    // The link's target is a valid file declaring "linked", so the refusal comes from the link
    // itself and not from its content.
    fs::create_symlink(dir / "target/SKILL.md", dir / "link/SKILL.md");
    EXPECT_EQ(declaration(dir / "link"), Declaration::unreadable());

    fs::create_directories(dir / "folder/SKILL.md");
    EXPECT_EQ(declaration(dir / "folder"), Declaration::unreadable());

    folder("fifo");
    // Opening a FIFO for reading normally blocks until a writer appears, and none ever does here.
    // A reader that opened it plainly would hang the test.
    ASSERT_EQ(::mkfifo((dir / "fifo/SKILL.md").c_str(), 0600), 0);
    EXPECT_EQ(declaration(dir / "fifo"), Declaration::unreadable());
}

class Naming : public ::testing::Test {
protected:
    TempDir dir;
    std::string root = dir / "library";

    // Stores a revision the way the library addresses it: write to a staging folder, hash it, then
    // move it to the path derived from that hash. Use `extra` to change the hash while the
    // declaration stays the same. Each call in a test needs different content, because the rename
    // throws when the target folder already exists with files in it.
    std::string revision(const std::string& skill_md, const std::string& extra = "") {
        const auto staged = dir / ("staged-" + std::to_string(++count_));
        fs::create_directories(staged);
        write_file(staged + "/SKILL.md", skill_md);
        if (!extra.empty()) write_file(staged + "/extra.txt", extra);
        const auto hash = fsops::hash_directory(staged).value().content_hash;
        const auto content = revision_content(root, hash);
        fs::create_directories(content.parent_path());
        fs::rename(staged, content);
        return hash;
    }

private:
    int count_ = 0;
};

// The first name in a change is the installed side and the second the candidate. nullopt stands
// for a side without a readable name, as with `bare`. Two unreadable sides with different content
// still count as a change with both names empty, since nothing shows that the names agree.
TEST_F(Naming, ComparesDeclarationsAndContent) {
    const auto pdf = revision(front("name: pdf\n"));
    const auto docs = revision(front("name: docs\n"));
    const auto bare = revision("# no front matter\n");
    const auto broken = revision(front("name: 42\n"));
    const auto broken_other = revision(front("name: 42\n"), "other content");

    EXPECT_EQ(restore_naming(root, pdf, docs), (models::DeclaredNameChange{"pdf", "docs"}));
    EXPECT_EQ(restore_naming(root, bare, pdf), (models::DeclaredNameChange{std::nullopt, "pdf"}));
    // Different content under the same declared name is no naming change.
    EXPECT_EQ(restore_naming(root, pdf, revision(front("name: pdf\n"), "more")), std::nullopt);
    // Equal content is never a change, also when both sides are unreadable.
    EXPECT_EQ(naming_between(revision_content(root, broken), revision_content(root, broken)), std::nullopt);
    EXPECT_EQ(restore_naming(root, broken, broken_other),
              (models::DeclaredNameChange{std::nullopt, std::nullopt}));
    // Equal hashes read no file: the revision folder need not exist.
    EXPECT_EQ(restore_naming(root, std::string(64, 'a'), std::string(64, 'a')), std::nullopt);

    // Here the candidate is a folder instead of a revision hash. naming_shown gives the same
    // answer as JSON with the two sides labelled, and nullopt when there is nothing to show.
    EXPECT_EQ(naming_change(root, pdf, revision_content(root, docs)),
              (models::DeclaredNameChange{"pdf", "docs"}));
    EXPECT_EQ(naming_shown(root, pdf, revision_content(root, docs)),
              (json::Value{{"candidate", "docs"}, {"installed", "pdf"}}));
    EXPECT_EQ(naming_shown(root, pdf, revision_content(root, pdf)), std::nullopt);
}

}  // namespace
}  // namespace quenmarrow::reviews
