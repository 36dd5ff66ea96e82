// The records of a transaction folder: their exact text, pretty and compact,
// and what their readers accept.
#include <gtest/gtest.h>

#include <string>

#include "models/path_snapshot.h"
#include "models/swap_record.h"
#include "models/transaction_records.h"

namespace quenmarrow::models {
namespace {

// Folds a read into one string, so each table row can state success as "ok" or the exact error
// text and be checked with a single comparison.
template <class T>
std::string outcome(const Result<T>& result) {
    return result ? std::string("ok") : result.error().message();
}

const std::string H = std::string(64, 'a');

// A snapshot with an intent but no backup. The intent goes in through set_intent, and the first
// expected text below shows it coming out as the four intended* keys.
PathSnapshot absent_snapshot() {
    PathSnapshot snapshot{.original = "/agents/skills/one", .kind = "absent"};
    snapshot.set_intent(
        SnapshotIntent{.intended_hash = H,
                       .intended_symlink_target = std::filesystem::path("/library/Skills/one"),
                       .intended_skill_id = "one",
                       .intended_kind = "symlink"});
    return snapshot;
}

// Ties the record to one exact compact text, then checks that the same reader takes both the
// compact and the pretty layout.
TEST(PathSnapshotText, EachKindRoundTripsPrettyAndCompact) {
    // Designated initializers must follow declaration order, so backup_entries is declared before
    // backup. The written order differs: backup comes third and backupEntries last. Reordering the
    // members therefore affects these initializers, while the key order is fixed by the texts
    // below.
    PathSnapshot file{.original = "/agents/skills/f",
                      .kind = "file",
                      .backup_entries = {{"", "5:123", false}},
                      .backup = "/library/Staging/Transactions/p/paths/0",
                      .backup_fingerprint = H};
    // Two entries show that list order is kept, and that an entry is written as a bare triple such
    // as ["SKILL.md","5:11",false], without key names.
    PathSnapshot directory{.original = "/agents/skills/d",
                           .kind = "directory",
                           .backup_entries = {{"", "5:10", true}, {"SKILL.md", "5:11", false}},
                           .backup = "/library/Staging/Transactions/p/paths/1",
                           .intended_hash = H,
                           .backup_fingerprint = H};
    // Sets neither a backup nor an intent, so its text shows the plainest form: those optionals
    // are written as null.
    PathSnapshot link{.original = "/agents/skills/l", .kind = "symlink", .link_target = "../x"};
    // Two conventions for absent values meet in these texts. backup, linkTarget and the four
    // intended* keys are written as null, while backupFingerprint and backupEntries are left out
    // completely, as in the "absent" and "symlink" rows. Changing one convention to the other
    // breaks the exact comparison.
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
        // The four rows have four different kinds, so the kind is enough to tell which row failed.
        SCOPED_TRACE(c.snapshot.kind);
        EXPECT_EQ(json::write_text(c.snapshot), c.compact);
        auto compact = json::read_text<PathSnapshot>(c.compact);
        ASSERT_TRUE(compact) << compact.error().message();
        EXPECT_EQ(*compact, c.snapshot);
        // The pretty form is checked as a fixed point: write, read, write again, and the two texts
        // must match. The full layout is spelled out once, after the loop.
        std::string pretty = json::write_pretty_text(c.snapshot);
        auto again = json::read_text<PathSnapshot>(pretty);
        ASSERT_TRUE(again) << again.error().message();
        EXPECT_EQ(json::write_pretty_text(*again), pretty);
    }
    // Pins the pretty layout: two spaces per level, a space after the colon, each array element on
    // its own line even inside the short entry triple, and one newline at the end of the text.
    EXPECT_EQ(json::write_pretty_text(file),
              "{\n  \"original\": \"/agents/skills/f\",\n  \"kind\": \"file\",\n"
              "  \"backup\": \"/library/Staging/Transactions/p/paths/0\",\n  \"linkTarget\": null,\n"
              "  \"intendedHash\": null,\n  \"intendedSymlinkTarget\": null,\n  \"intendedSkillId\": null,\n"
              "  \"intendedKind\": null,\n  \"backupFingerprint\": \"" +
                  H +
                  "\",\n  \"backupEntries\": [\n    [\n      \"\",\n      \"5:123\",\n      false\n    ]\n  "
                  "]\n}\n");
}

// Key order is free and unknown keys are skipped, but repeated keys, missing required keys and
// wrong shapes are refused with an exact message and position.
TEST(PathSnapshotText, ReaderTakesWhatItMayAndRefusesTheRest) {
    // Columns count from 1 and name the last character read. For {"original":"/a"} the missing
    // kind is noticed at the closing brace, column 17. A repeated kind is reported at the closing
    // quote of the second key, column 37, before its value is read. backupEntries may be missing
    // but not null, unlike backup. A triple that is too short and one that is too long give
    // different messages.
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
    // A null linkTarget reads the same as a missing one, and a missing backupEntries becomes an
    // empty list. That matches the writer, which leaves the key out when there are no entries.
    auto bare = json::read_text<PathSnapshot>(R"({"original":"/a","kind":"absent","linkTarget":null})");
    ASSERT_TRUE(bare);
    EXPECT_TRUE(bare->backup_entries.empty());
    EXPECT_FALSE(bare->link_target);
}

// JSON text has to be valid UTF-8, while a path may hold arbitrary bytes. Such a path still gets
// written, but the result is lossy and does not read back equal to the snapshot.
TEST(PathSnapshotText, PathThatIsNotUtf8IsWrittenWithReplacementCharacters) {
    PathSnapshot snapshot = absent_snapshot();
    snapshot.original = "/agents/bad\xff";
    // Sets an intent a second time on the same snapshot. The new target takes the place of
    // "/library/Skills/one", as the last check shows.
    snapshot.set_intent(SnapshotIntent{.intended_symlink_target = std::filesystem::path("/t\xfe")});
    std::string text = json::write_text(snapshot);
    auto back = json::read_text<PathSnapshot>(text);
    ASSERT_TRUE(back);
    // The single byte 0xff comes back as the three bytes ef bf bd, the UTF-8 form of U+FFFD. The
    // rest of the path is unchanged.
    EXPECT_EQ(back->original, "/agents/bad\xef\xbf\xbd");
    EXPECT_EQ(back->intended_symlink_target, "/t\xef\xbf\xbd");
}

// Reads the same input as both record types. Each type skips the other's key as unknown, so one
// text can be a valid journal and an incomplete marker.
TEST(TransactionRecordText, JournalAndMarkerNeedBothKeysOnce) {
    // The first row has no appliedAt: fine for the journal, refused for the marker at the closing
    // brace, column 29. The second row is the reverse. A top-level array is refused by both,
    // although backup entries are read from arrays.
    const struct {
        std::string input;
        std::string journal;
        std::string marker;
    } cases[] = {
        {R"({"planId":"p","snapshots":[]})", "ok", "missing field `appliedAt` at line 1 column 29"},
        {R"({"planId":"p","appliedAt":"t"})", "missing field `snapshots` at line 1 column 30", "ok"},
        {R"({"planId":"p","snapshots":[],"appliedAt":"t","extra":1})", "ok", "ok"},
        {R"({"planId":"p","planId":"q","snapshots":[],"appliedAt":"t"})",
         "duplicate field `planId` at line 1 column 22", "duplicate field `planId` at line 1 column 22"},
        {R"({"snapshots":[],"appliedAt":"t"})", "missing field `planId` at line 1 column 32",
         "missing field `planId` at line 1 column 32"},
        {R"(["p",[]])", "invalid type: sequence, expected struct RecoveryJournal at line 1 column 8",
         "invalid type: sequence, expected struct AppliedMarker at line 1 column 8"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input);
        EXPECT_EQ(outcome(json::read_text<RecoveryJournal>(c.input)), c.journal);
        EXPECT_EQ(outcome(json::read_text<AppliedMarker>(c.input)), c.marker);
    }
    // The time is plain text to this record: it is written as given, and the table above shows the
    // reader accepting "t" for it.
    EXPECT_EQ(json::write_pretty_text(AppliedMarker{"p", "2026-01-01T00:00:00+00:00"}),
              "{\n  \"planId\": \"p\",\n  \"appliedAt\": \"2026-01-01T00:00:00+00:00\"\n}\n");
    // An empty list stays on one line as [] in the pretty layout, with no line break between the
    // brackets.
    EXPECT_EQ(json::write_pretty_text(RecoveryJournal{"p", {}}),
              "{\n  \"planId\": \"p\",\n  \"snapshots\": []\n}\n");
    // The count is a bare number, with or without a newline after it. A negative number and a
    // number in quotes are both refused.
    EXPECT_EQ(*read_started_count("0\n"), 0u);
    EXPECT_EQ(*read_started_count("12"), 12u);
    EXPECT_FALSE(read_started_count("-1"));
    EXPECT_FALSE(read_started_count("\"1\""));
}

// Unlike the path snapshot, this record leaves no key out: unset optionals are written as null and
// flags as false. A record with only a destination therefore still shows the full set, and its
// default state is "intent".
TEST(SwapRecordText, NineteenKeysAlwaysWrittenInOrder) {
    SwapRecord bare{.destination = "/a/skill"};
    EXPECT_EQ(json::write_text(bare),
              R"({"destination":"/a/skill","backup":null,"existed":false,"original":null,"replacement":null,)"
              R"("state":"intent","built":null,"builtHash":null,"setAside":null,"setAsideHash":null,)"
              R"("setAsideReason":null,"keptArtifact":null,"builtIdentity":null,"setAsideIdentity":null,)"
              R"("changedPath":null,"changedReviewOwed":false,"reviewOwed":false,"restore":false,)"
              R"("refusedRecord":null})");
    // Gives the optionals a value, turns the flags on and moves the state off its default, so a
    // field lost on writing or reading makes the comparison fail. The strings all differ, so two
    // of them cannot trade places unnoticed.
    SwapRecord full{.destination = "/a/skill",
                    .backup = "/a/.skill.quenmarrow-backup-1",
                    .existed = true,
                    .original = "1:2",
                    .replacement = "1:3",
                    .state = fsops::SwapState::put_back,
                    .built = "/a/.skill.quenmarrow-new-1",
                    .built_hash = std::string(64, 'b'),
                    .set_aside = "/a/.skill.quenmarrow-tomb-1",
                    .set_aside_hash = std::string(64, 'c'),
                    .set_aside_reason = "interrupted_build",
                    .kept_artifact = "artifact",
                    .built_identity = "1:4",
                    .set_aside_identity = "1:5",
                    .changed_path = "/a/changed",
                    .changed_review_owed = true,
                    .review_owed = true,
                    .restore = true,
                    .refused_record = "/r.json"};
    // The emptiest and the fullest record both have to survive the compact and the pretty text.
    for (const auto& record : {bare, full}) {
        auto compact = json::read_text<SwapRecord>(json::write_text(record));
        ASSERT_TRUE(compact);
        EXPECT_EQ(*compact, record);
        auto pretty = json::read_text<SwapRecord>(json::write_pretty_text(record));
        ASSERT_TRUE(pretty);
        EXPECT_EQ(*pretty, record);
    }
    // existed and state are required on reading, while optionals and the later flags may be
    // missing. A repeated key is an error even when it is optional: the second restore is refused
    // at column 76. An unknown state is reported at the end of its value, column 49, together with
    // the accepted names.
    const std::pair<std::string, std::string> cases[] = {
        {R"({"destination":"/a","existed":true,"state":"moved_aside"})", "ok"},
        {R"({"destination":"/a","state":"intent"})", "missing field `existed` at line 1 column 37"},
        {R"({"destination":"/a","existed":true})", "missing field `state` at line 1 column 35"},
        {R"({"destination":"/a","existed":true,"state":"done"})",
         "unknown variant `done`, expected one of `intent`, `moved_aside`, `committed`, `put_back` at line 1 "
         "column 49"},
        {R"({"destination":"/a","existed":true,"state":"intent","restore":true,"restore":false})",
         "duplicate field `restore` at line 1 column 76"},
        {R"({"destination":"/a","existed":true,"state":"intent","other":[1]})", "ok"},
    };
    for (const auto& [input, expected] : cases) {
        SCOPED_TRACE(input);
        EXPECT_EQ(outcome(json::read_text<SwapRecord>(input)), expected);
    }
}

}  // namespace
}  // namespace quenmarrow::models
