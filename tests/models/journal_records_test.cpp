// The records of a transaction folder: their exact text, pretty and compact,
// and what their readers accept.
#include <gtest/gtest.h>

#include <string>

#include "models/path_snapshot.h"

namespace quenmarrow::models {
namespace {

template <class T>
std::string outcome(const Result<T>& result) {
    return result ? std::string("ok") : result.error().message();
}

const std::string H = std::string(64, 'a');

PathSnapshot absent_snapshot() {
    PathSnapshot snapshot{.original = "/agents/skills/one", .kind = "absent"};
    snapshot.set_intent(
        SnapshotIntent{.intended_hash = H,
                       .intended_symlink_target = std::filesystem::path("/library/Skills/one"),
                       .intended_skill_id = "one",
                       .intended_kind = "symlink"});
    return snapshot;
}

TEST(PathSnapshotText, EachKindRoundTripsPrettyAndCompact) {
    PathSnapshot file{.original = "/agents/skills/f",
                      .kind = "file",
                      .backup_entries = {{"", "5:123", false}},
                      .backup = "/library/Staging/Transactions/p/paths/0",
                      .backup_fingerprint = H};
    PathSnapshot directory{.original = "/agents/skills/d",
                           .kind = "directory",
                           .backup_entries = {{"", "5:10", true}, {"SKILL.md", "5:11", false}},
                           .backup = "/library/Staging/Transactions/p/paths/1",
                           .intended_hash = H,
                           .backup_fingerprint = H};
    PathSnapshot link{.original = "/agents/skills/l", .kind = "symlink", .link_target = "../x"};
    const struct {
        PathSnapshot snapshot;
        std::string compact;
    } cases[] = {
        {absent_snapshot(),
         R"({"original":"/agents/skills/one","kind":"absent","backup":null,"linkTarget":null,"intendedHash":")" +
             H +
             R"(","intendedSymlinkTarget":"/library/Skills/one","intendedSkillId":"one","intendedKind":"symlink"})"},
        {file,
         R"({"original":"/agents/skills/f","kind":"file","backup":"/library/Staging/Transactions/p/paths/0",)"
         R"("linkTarget":null,"intendedHash":null,"intendedSymlinkTarget":null,"intendedSkillId":null,)"
         R"("intendedKind":null,"backupFingerprint":")" +
             H + R"(","backupEntries":[["","5:123",false]]})"},
        {directory,
         R"({"original":"/agents/skills/d","kind":"directory","backup":"/library/Staging/Transactions/p/paths/1",)"
         R"("linkTarget":null,"intendedHash":")" +
             H +
             R"(","intendedSymlinkTarget":null,"intendedSkillId":null,"intendedKind":null,"backupFingerprint":")" +
             H + R"(","backupEntries":[["","5:10",true],["SKILL.md","5:11",false]]})"},
        {link,
         R"({"original":"/agents/skills/l","kind":"symlink","backup":null,"linkTarget":"../x",)"
         R"("intendedHash":null,"intendedSymlinkTarget":null,"intendedSkillId":null,"intendedKind":null})"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.snapshot.kind);
        EXPECT_EQ(json::write_text(c.snapshot), c.compact);
        auto compact = json::read_text<PathSnapshot>(c.compact);
        ASSERT_TRUE(compact) << compact.error().message();
        EXPECT_EQ(*compact, c.snapshot);
        std::string pretty = json::write_pretty_text(c.snapshot);
        auto again = json::read_text<PathSnapshot>(pretty);
        ASSERT_TRUE(again) << again.error().message();
        EXPECT_EQ(json::write_pretty_text(*again), pretty);
    }
    EXPECT_EQ(json::write_pretty_text(file),
              "{\n  \"original\": \"/agents/skills/f\",\n  \"kind\": \"file\",\n"
              "  \"backup\": \"/library/Staging/Transactions/p/paths/0\",\n  \"linkTarget\": null,\n"
              "  \"intendedHash\": null,\n  \"intendedSymlinkTarget\": null,\n  \"intendedSkillId\": null,\n"
              "  \"intendedKind\": null,\n  \"backupFingerprint\": \"" +
                  H +
                  "\",\n  \"backupEntries\": [\n    [\n      \"\",\n      \"5:123\",\n      false\n    ]\n  "
                  "]\n}\n");
}

TEST(PathSnapshotText, ReaderTakesWhatItMayAndRefusesTheRest) {
    const struct {
        std::string input;
        std::string expected;
    } cases[] = {
        {R"({"original":"/a","kind":"file"})", "ok"},
        {R"({"kind":"file","original":"/a","backup":null,"future":[1,2]})", "ok"},
        {R"({"original":"/a","kind":"file","backupEntries":null})",
         "invalid type: null, expected a sequence at line 1 column 51"},
        {R"({"original":"/a"})", "missing field `kind` at line 1 column 17"},
        {R"({"kind":"file"})", "missing field `original` at line 1 column 15"},
        {R"({"original":"/a","kind":"file","kind":"absent"})", "duplicate field `kind` at line 1 column 37"},
        {R"({"original":"/a","kind":"file","backupEntries":[["","1:2"]]})",
         "invalid length 2, expected struct BackupEntry with 3 elements at line 1 column 58"},
        {R"({"original":"/a","kind":"file","backupEntries":[["","1:2",false,1]]})",
         "invalid length 4, expected 3 elements in sequence at line 1 column 66"},
        {R"({"original":"/a","kind":"file","backupEntries":[{"path":"","identity":"1:2","isDir":false}]})",
         "invalid type: map, expected struct BackupEntry at line 1 column 90"},
        {R"({"original":"/a","kind":"file","backupEntries":[["","1:2","no"]]})",
         "invalid type: string \"no\", expected a boolean at line 1 column 62"},
        {R"(["/a","file"])", "invalid type: sequence, expected struct PathSnapshot at line 1 column 13"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input);
        EXPECT_EQ(outcome(json::read_text<PathSnapshot>(c.input)), c.expected);
    }
    auto bare = json::read_text<PathSnapshot>(R"({"original":"/a","kind":"absent","linkTarget":null})");
    ASSERT_TRUE(bare);
    EXPECT_TRUE(bare->backup_entries.empty());
    EXPECT_FALSE(bare->link_target);
}

TEST(PathSnapshotText, PathThatIsNotUtf8IsWrittenWithReplacementCharacters) {
    PathSnapshot snapshot = absent_snapshot();
    snapshot.original = "/agents/bad\xff";
    snapshot.set_intent(SnapshotIntent{.intended_symlink_target = std::filesystem::path("/t\xfe")});
    std::string text = json::write_text(snapshot);
    auto back = json::read_text<PathSnapshot>(text);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->original, "/agents/bad\xef\xbf\xbd");
    EXPECT_EQ(back->intended_symlink_target, "/t\xef\xbf\xbd");
}

}  // namespace
}  // namespace quenmarrow::models
