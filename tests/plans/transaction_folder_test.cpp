// The transaction folder and its record files, written in the order the apply
// writes them, and the checks through which every record folder is opened.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include "common/path_compare.h"
#include "fsops/identity.h"
#include "json/json.h"
#include "models/transaction_records.h"
#include "plans/created_entries.h"
#include "plans/record_files.h"
#include "plans/record_folder.h"
#include "plans/transaction_fixture.h"
#include "recovery/refused_paths.h"

namespace quenmarrow::plans {
namespace {

using testing::read_file;
using testing::write_file;

// Checks how record files are created and replaced inside a transaction folder, and when such a
// folder may be opened at all. Creating a record returns the new file's identity token, which a
// later replace must present. Folders are judged by stored identities: the anchors row for the
// transaction folder, and the created entries for what lies below it. The fixture makes the folder
// and its anchors row before each test that uses it, and message_of and folder_outcome turn
// results into text so that success and the exact error compare alike.
std::string message_of(const Result<std::string>& result) { return result ? "ok" : result.error().message(); }

TEST_F(TransactionFixture, RecordsAppearInTheirOrderAndEachIsRecordedOnce) {
    write_file(folder / "database.sqlite", "image");
    ASSERT_TRUE(note_created_path(folder / "database.sqlite", token_of(folder / "database.sqlite"), false));
    write_file(folder / "database.sqlite-wal", "wal");
    // Picks up the "-wal" file beside the image. The image was noted by hand above, and the list
    // below still expects a single row for it.
    ASSERT_TRUE(note_database_files(folder));
    make_recorded_folder("paths");

    // The database is updated before each file is created, so the row already holds the state when
    // the file appears.
    ASSERT_TRUE(update_transaction_state(root, plan, ResetStartedOperations{}));
    auto started = create_json_record(folder / "started.json", std::uint64_t{0});
    ASSERT_TRUE(started) << started.error().message();
    models::RecoveryJournal journal{.plan_id = plan,
                                    .snapshots = {{.original = "/agents/skills/a", .kind = "absent"}}};
    ASSERT_TRUE(update_transaction_state(root, plan, SetRecoveryJournal{json::write_text(journal)}));
    auto recovery = create_json_record(folder / "recovery.json", journal);
    ASSERT_TRUE(recovery) << recovery.error().message();

    EXPECT_EQ(read_file(folder / "started.json"), "0\n");
    EXPECT_EQ(*models::read_started_count(read_file(folder / "started.json")), 0u);
    const std::string recovery_text = read_file(folder / "recovery.json");
    EXPECT_EQ(recovery_text, json::write_pretty_text(journal));
    // Exactly one line break ends the file: the writer adds it, and it must not be doubled.
    EXPECT_TRUE(recovery_text.ends_with("}\n") && !recovery_text.ends_with("\n\n"));
    auto row = anchors();
    EXPECT_EQ(row.started_operations, 0);
    ASSERT_TRUE(row.recovery_journal);
    // The row keeps compact text and the file indented text, so the parsed values are compared and
    // not the bytes.
    EXPECT_EQ(json::parse_value(*row.recovery_journal).value(), json::parse_value(recovery_text).value());
    EXPECT_EQ(row.root_identity, token_of(folder));

    // Entries that are never recorded: the folder itself, a moved folder's content,
    // "created/..." and an entry without a token.
    ASSERT_TRUE(note_created_path(folder, token_of(folder), true));
    // All of these calls succeed although they store nothing, so a caller need not sort out such
    // paths first.
    ASSERT_TRUE(note_created_path(folder.parent_path() / (".retiring-" + plan + "-x") / "a", "1:2", false));
    ASSERT_TRUE(note_created_path(folder / "created" / "x", "1:3", false));
    ASSERT_TRUE(note_created_path(folder / "no-token", std::nullopt, false));

    // created() sorts whole strings, and "-" comes before "|" in byte order, which is why the
    // "-wal" row stands before the image's own.
    EXPECT_EQ(created(), (std::vector<std::string>{
                             "database.sqlite-wal|" + token_of(folder / "database.sqlite-wal") + "|file",
                             "database.sqlite|" + token_of(folder / "database.sqlite") + "|file",
                             "paths|" + token_of(folder / "paths") + "|dir",
                             "recovery.json|" + *recovery + "|file",
                             "started.json|" + *started + "|file",
                         }));
    EXPECT_EQ(*recovery, token_of(folder / "recovery.json"));

    // A second create never replaces the first.
    models::RecoveryJournal other{.plan_id = "other", .snapshots = {}};
    // Error 17 is EEXIST: creation is exclusive, and the failed attempt leaves the first text as
    // it was.
    EXPECT_EQ(message_of(create_json_record(folder / "recovery.json", other)), "File exists (os error 17)");
    EXPECT_EQ(read_file(folder / "recovery.json"), recovery_text);
}

TEST_F(TransactionFixture, ReplaceIsBoundToTheKeptToken) {
    auto first = create_json_record(folder / "started.json", std::uint64_t{0});
    ASSERT_TRUE(first);
    // The caller passes "1" without a line break, and the file ends up with "1\n".
    auto second = replace_record_file(folder / "started.json", *first, "1");
    ASSERT_TRUE(second) << second.error().message();
    EXPECT_EQ(read_file(folder / "started.json"), "1\n");
    // A replace puts a new file under the name, so the old token is spent and the next replace has
    // to use the returned one.
    EXPECT_NE(*second, *first);
    // Both tokens are now recorded for started.json, the first file's and its replacement's.
    EXPECT_EQ(created().size(), 2u);

    // Presenting the spent token fails, keeps the content at "1" and marks the path as refused.
    // Text that is not a token at all gives the same message.
    EXPECT_EQ(message_of(replace_record_file(folder / "started.json", *first, "2")),
              fsops::kIdentityChangedMessage);
    EXPECT_EQ(read_file(folder / "started.json"), "1\n");
    EXPECT_TRUE(recovery::was_refused(folder / "started.json"));
    EXPECT_EQ(message_of(replace_record_file(folder / "started.json", "not a token", "2")),
              fsops::kIdentityChangedMessage);

    auto time = create_json_record(folder / "retired.json", std::string("2026-01-02T03:04:05+00:00"));
    ASSERT_TRUE(time);
    // A string record is a JSON string, so the quotes are part of the file.
    EXPECT_EQ(read_file(folder / "retired.json"), "\"2026-01-02T03:04:05+00:00\"\n");
}

// There are three outcomes: an error, a success that holds nothing because the path is not a
// record folder, and an opened folder.
std::string folder_outcome(const std::filesystem::path& path) {
    auto opened = verified_record_folder(path);
    if (!opened) return opened.error().message();
    return *opened ? "opened" : "not a record folder";
}

TEST_F(TransactionFixture, VerifiedRecordFolderOpensOnlyWhatTheProgramMade) {
    make_recorded_folder("swaps");
    EXPECT_EQ(folder_outcome(folder / "swaps"), "opened");
    // The transaction folder has no created entry of its own; its identity is in the anchors row
    // that SetUp stored.
    EXPECT_EQ(folder_outcome(folder), "opened");
    // A path outside the library is not an error. The empty result lets the caller tell it from a
    // folder that was refused.
    EXPECT_EQ(folder_outcome(library.temp() / "elsewhere"), "not a record folder");
    EXPECT_EQ(folder_outcome(folder / "missing"),
              "Recovery folder is missing: " + (folder / "missing").native());

    // "paths" was not recorded: someone else made it.
    ASSERT_EQ(::mkdir((folder / "foreign").c_str(), 0755), 0);
    EXPECT_EQ(folder_outcome(folder / "foreign"),
              std::string(fsops::kIdentityChangedMessage) + "\n" + (folder / "foreign").native());
    EXPECT_TRUE(recovery::was_refused(folder / "foreign"));
    // Creating a file goes through the same folder check first, so the refusal comes before
    // anything is written.
    EXPECT_EQ(message_of(create_record_file(folder / "foreign" / "x.json", "{}")),
              std::string(fsops::kIdentityChangedMessage) + "\n" + (folder / "foreign").native());
    EXPECT_FALSE(std::filesystem::exists(folder / "foreign" / "x.json"));

    // A linked component is refused by name.
    ASSERT_EQ(::symlink((folder / "swaps").c_str(), (folder / "linked").c_str()), 0);
    EXPECT_EQ(folder_outcome(folder / "linked"),
              std::string(fsops::kIdentityChangedMessage) + "\n" + (folder / "linked").native());
    EXPECT_TRUE(recovery::was_refused(folder / "linked"));
}

TEST_F(TransactionFixture, FolderReplacedByAnotherOfItsNameIsRefused) {
    make_recorded_folder("swaps");
    // Moving the folder aside keeps its inode in use, so the new one made under the same name
    // cannot get the same identity by chance.
    std::filesystem::rename(folder, folder.parent_path() / "aside");
    std::filesystem::create_directories(folder / "swaps");
    // The error names the transaction folder and not "swaps", because the check already fails at
    // that level.
    EXPECT_EQ(folder_outcome(folder / "swaps"),
              std::string(fsops::kIdentityChangedMessage) + "\n" + folder.native());
    EXPECT_EQ(message_of(create_record_file(folder / "swaps" / "r.json", "{}")),
              std::string(fsops::kIdentityChangedMessage) + "\n" + folder.native());
    EXPECT_FALSE(std::filesystem::exists(folder / "swaps" / "r.json"));
}

// A matching name is not enough: the recorded identity must be that of the folder now there, and
// it must have been recorded as a folder.
TEST_F(TransactionFixture, OnlyAFolderRecordedWithItsOwnIdentityCounts) {
    make_recorded_folder("swaps");
    const std::string changed = std::string(fsops::kIdentityChangedMessage) + "\n";
    // Another folder under the recorded name.
    std::filesystem::rename(folder / "swaps", folder / "swaps-aside");
    ASSERT_EQ(::mkdir((folder / "swaps").c_str(), 0755), 0);
    EXPECT_EQ(folder_outcome(folder / "swaps"), changed + (folder / "swaps").native());
    // A folder whose identity was recorded as a file's.
    ASSERT_EQ(::mkdir((folder / "as-file").c_str(), 0755), 0);
    // The token is right and only the kind is wrong, so this case fails on the folder flag alone.
    ASSERT_TRUE(note_created_path(folder / "as-file", token_of(folder / "as-file"), false));
    EXPECT_EQ(folder_outcome(folder / "as-file"), changed + (folder / "as-file").native());
}

TEST_F(TransactionFixture, PlanWithoutAnchorsOpensUnchecked) {
    // Made directly on disk, without an anchors row or created entries. With no stored identity
    // for the plan there is nothing to compare, and the folder opens.
    std::filesystem::create_directories(transaction_directory(root, "plan-2") / "swaps");
    EXPECT_EQ(folder_outcome(transaction_directory(root, "plan-2") / "swaps"), "opened");
}

TEST_F(TransactionFixture, ChainOfNoNamesIsTheRootItself) {
    auto chain = open_library_chain(root, {});
    ASSERT_TRUE(chain) << chain.error().message();
    EXPECT_TRUE(chain->below_root.empty());
    auto chain_deeper = open_library_chain(root, {"Staging", "Transactions", plan});
    ASSERT_TRUE(chain_deeper);
    ASSERT_EQ(chain_deeper->below_root.size(), 3u);
    // Each name adds one entry, so three names give three. The last entry carries the whole path
    // below the root, not just its own name, together with that folder's identity.
    EXPECT_EQ(chain_deeper->below_root[2].first, std::filesystem::path("Staging/Transactions") / plan);
    EXPECT_EQ(fsops::path_identity_token_of(chain_deeper->below_root[2].second), token_of(folder));
}

TEST_F(TransactionFixture, PresenceOfTheTransactionFolder) {
    const std::string link = library.temp() / "link";
    ASSERT_EQ(::symlink(folder.c_str(), link.c_str()), 0);
    const std::string other = library.temp() / "other";
    testing::make_dirs(other);
    // A missing path is missing whether or not a token is expected. A link is never ours, even
    // when the token is that of the folder it points to. A real folder must match the expected
    // token, but without one any real folder counts as present.
    const struct {
        std::filesystem::path path;
        std::optional<std::string> expected;
        TransactionPresence presence;
    } cases[] = {
        {library.temp() / "absent", std::nullopt, TransactionPresence::missing},
        {library.temp() / "absent", token_of(folder), TransactionPresence::missing},
        {link, std::nullopt, TransactionPresence::not_ours},
        {link, token_of(folder), TransactionPresence::not_ours},
        {other, token_of(folder), TransactionPresence::not_ours},
        {folder, token_of(folder), TransactionPresence::present},
        {other, std::nullopt, TransactionPresence::present},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path.native());
        EXPECT_EQ(transaction_presence(c.path, c.expected), c.presence);
    }
}

TEST(CreatedEntryPaths, OnlyPlainRelativePathsAreRecorded) {
    // A path is plain when it has one or more names joined by single slashes, is valid UTF-8 and
    // has no "." or ".." part. Names that merely start with a dot are fine, and so are accented
    // letters.
    const struct {
        std::string text;
        bool plain;
    } cases[] = {
        {"a", true},
        {"a/b.json", true},
        {"", false},
        {"/a", false},
        {"a/../b", false},
        {"./a", false},
        {"a//b", false},
        {"a/", false},
        {"..", false},
        {"a\xff", false},
        {".hidden", true},
        {"a/.b/c", true},
        {"\xc3\xa9t\xc3\xa9", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(plain_relative(c.text), c.plain);
    }
    // The space makes the transaction name invalid, so the call fails even though the entry "a" is
    // itself a plain path.
    EXPECT_EQ(note_created("/x/Staging/Transactions/bad name", {{"a", {"1:2", false}}}).error().message(),
              "Recovery transaction has an invalid name");
}

}  // namespace
}  // namespace quenmarrow::plans
