// The refused sets and the once-only leftover review.
#include "recovery/refused_paths.h"

#include <gtest/gtest.h>

#include <string>

#include "database/library_database.h"
#include "fsops/identity.h"
#include "recovery/refuse_backup.h"
#include "support/database_fixture.h"

namespace quenmarrow::recovery {
namespace {

// The sets live for the whole process, so every test uses paths of its own.
TEST(RefusedPaths, MembersCompareByComponentsAndMoveWithTheirFolder) {
    // Recorded with a trailing slash and asked for in other spellings: an extra separator or a "."
    // does not matter, because whole path components are compared. A parent folder and a name that
    // is merely shorter at the end are different members.
    refuse_record("/refused/a/record.json/");
    EXPECT_TRUE(was_refused("/refused/a/record.json"));
    EXPECT_TRUE(was_refused("/refused//a/./record.json"));
    EXPECT_FALSE(was_refused("/refused/a"));
    EXPECT_FALSE(was_refused("/refused/a/record.jso"));

    // Three members test the remap below: one inside the folder, the folder itself, and one whose
    // name only starts with the same letters.
    refuse_record("/moved/plan/swaps/one.json");
    refuse_record("/moved/plan");
    refuse_record("/moved/plan-other/x");
    // The remap must rewrite the folder and what lies beneath it, so "/moved/plan/swaps/one.json"
    // becomes "/moved/.retiring-plan-1/swaps/one.json". A plain text prefix match would also catch
    // "/moved/plan-other/x", which has to stay as it is.
    remap_refused("/moved/plan/", "/moved/.retiring-plan-1");
    EXPECT_FALSE(was_refused("/moved/plan/swaps/one.json"));
    EXPECT_FALSE(was_refused("/moved/plan"));
    EXPECT_TRUE(was_refused("/moved/.retiring-plan-1/swaps/one.json"));
    EXPECT_TRUE(was_refused("/moved/.retiring-plan-1"));
    EXPECT_TRUE(was_refused("/moved/plan-other/x"));
}

TEST(RefusedPaths, OnlyAnIdentityChangedErrorNamingAPathRefusesIt) {
    // The first error names a path but is of another kind, the second is of the right kind but
    // names no path. Neither may add a member.
    report_left_temp(CoreError("No such file or directory (os error 2)\n/left/temp/other"));
    report_left_temp(fsops::identity_changed());
    EXPECT_FALSE(was_refused("/left/temp/other"));
    report_left_temp(fsops::identity_changed_at("/left/temp/.x.quenmarrow-write-1"));
    EXPECT_TRUE(was_refused("/left/temp/.x.quenmarrow-write-1"));
}

TEST(RefusedPaths, RefusedBackupGivesTheBlockingSummary) {
    // Building the error also records the path, so the caller needs no separate call to refuse it.
    auto error = refuse_backup("/backup/library", "/backup/library/Staging/Transactions/p/database.sqlite");
    EXPECT_EQ(error.message(), kBackupRefusedSummary);
    EXPECT_TRUE(was_refused("/backup/library/Staging/Transactions/p/database.sqlite"));
}

std::vector<std::string> leftover_rows(const testing::LibraryRoot& root) {
    // Columns come back joined with "|" and a missing value reads NULL, which the expected row
    // below relies on.
    return testing::query_rows(root.database_path(),
                               "SELECT kind, skill_id, placement_id, status, details_json FROM review_items");
}

TEST(LeftoverReport, OneReviewPerLeftoverEvenAfterItWasResolved) {
    testing::LibraryRoot root;
    const std::string path = root.path() + "/Staging/.quenmarrow-mkdir-x";
    report_leftover_once(root.path(), path);
    report_leftover_once(root.path(), path);
    auto rows = leftover_rows(root);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(
        rows[0],
        "rollback_conflict|NULL|NULL|open|{\"artifactId\":null,\"key\":\"leftover:" + path +
            "\",\"path\":\"" + path +
            "\",\"reason\":\"unexplained_leftover\",\"summary\":\"Quenmarrow found a folder it may have left "
            "behind after an earlier stop. It was left exactly where it is; look inside before you delete "
            "it.\"}");

    auto database = database::LibraryDatabase::open(root.path());
    ASSERT_TRUE(database);
    // The status changes behind the reporter's back. The next report must still find the stored
    // key, or a leftover the user has already dealt with would come back.
    ASSERT_TRUE(database->connection().execute("UPDATE review_items SET status = 'resolved'"));
    report_leftover_once(root.path(), path);
    EXPECT_EQ(leftover_rows(root).size(), 1u);

    // A stored key that begins with the new key suppresses the report.
    report_leftover_once(root.path(), root.path() + "/Staging/.quenmarrow-mkd");
    EXPECT_EQ(leftover_rows(root).size(), 1u);
    // This path is no prefix of the stored one, so its report is written and the count goes from 1
    // to 2.
    report_leftover_once(root.path(), root.path() + "/Staging/other");
    EXPECT_EQ(leftover_rows(root).size(), 2u);
}

TEST(LeftoverReport, PathThatIsNotUtf8IsWrittenWithReplacementCharacters) {
    testing::LibraryRoot root;
    // The byte ff cannot occur in UTF-8, so the path cannot go into the JSON details as it stands.
    report_leftover_once(root.path(), root.path() + "/Staging/bad\xff");
    auto rows = leftover_rows(root);
    ASSERT_EQ(rows.size(), 1u);
    // The one bad byte turns into U+FFFD, which is ef bf bd in UTF-8, and the rest of the path is
    // kept.
    EXPECT_NE(rows[0].find("\"path\":\"" + root.path() + "/Staging/bad\xef\xbf\xbd\""), std::string::npos);
}

}  // namespace
}  // namespace quenmarrow::recovery
