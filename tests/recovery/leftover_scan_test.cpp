// The leftover scan: scratch names directly in the library's folders and the
// folders that hold placements are reported unless a journal record or an
// open review explains them; it runs once per process and touches nothing.
#include <gtest/gtest.h>

#include "common/uuid.h"
#include "plans/journal_owner.h"
#include "plans/swap_journal.h"
#include "recovery/containment_reviews.h"
#include "recovery/transaction_names.h"
#include "recovery_fixture.h"

namespace quenmarrow::recovery {
namespace {

// Checks the name test alone, without a file system. A prefix is not enough: what follows it must
// be exactly one lowercase version 4 UUID.
TEST(LeftoverCandidates, OnlyExactScratchNames) {
    const std::string uuid = common::new_uuid_v4();
    std::string upper = uuid;
    // The cast to unsigned char is needed because toupper is undefined for negative char values.
    for (auto& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    std::string version1 = uuid;
    // Index 14 is the version digit: eight digits, a dash, four digits and another dash come
    // before it. Changing 4 to 1 leaves a well-formed UUID of the wrong version.
    version1[14] = '1';
    const struct {
        std::string name;
        // The two flags differ where a name belongs to one kind of folder. "replacement-",
        // "rollback-our-write-" and "revision-" count inside Staging, names such as
        // ".pdf.quenmarrow-backup-" count outside it, and the unlink, mkdir and tomb names count
        // in both.
        bool in_staging;
        bool elsewhere;
    } cases[] = {
        {".quenmarrow-unlink-" + uuid, true, true},
        {".quenmarrow-unlink-" + upper, false, false},
        {".quenmarrow-unlink-" + version1, false, false},
        {".quenmarrow-unlink-" + uuid + "x", false, false},
        {".quenmarrow-mkdir-" + uuid, true, true},
        {".quenmarrow-tomb-" + uuid, true, true},
        {"replacement-" + uuid, true, false},
        {"rollback-our-write-" + uuid, true, false},
        {"revision-" + uuid, true, false},
        {"revision-" + upper, false, false},
        {".pdf.quenmarrow-backup-" + uuid, false, true},
        {".pdf.quenmarrow-new-" + uuid, false, true},
        {".pdf.quenmarrow-other-" + uuid, false, false},
        {uuid, false, false},
        {"pdf", false, false},
    };
    for (const auto& each : cases) {
        EXPECT_EQ(is_leftover_candidate(each.name, true), each.in_staging) << each.name << " in Staging";
        EXPECT_EQ(is_leftover_candidate(each.name, false), each.elsewhere) << each.name << " elsewhere";
    }
}

// Runs the scan through a whole recovery pass of the service and reads its findings back from the
// review table.
class Scan : public RecoveryFixture {
protected:
    std::vector<std::string> leftover_paths() {
        auto rows = query(
            "SELECT json_extract(details_json, '$.path') FROM review_items WHERE "
            "json_extract(details_json, '$.key') LIKE 'leftover:%' AND status = 'open'");
        // Sorted because the order in which a folder's entries are listed is not fixed. Expected
        // lists must be sorted the same way.
        std::sort(rows.begin(), rows.end());
        return rows;
    }
    // The fixture's own configuring ran this process's first pass; a new service is a new run.
    std::string scan_now() {
        return service::outcome(
            service::QuenmarrowService::create(settings_path, manager)->recover_interrupted_plans());
    }
    // Returns the path so that a test can create an entry and keep its name in one expression.
    fs::path make(const fs::path& path) {
        fs::create_directories(path);
        return path;
    }
};

TEST_F(Scan, UnexplainedScratchEntriesAreReportedAndLeftInPlace) {
    const auto hash = revision({{"SKILL.md", "---\nname: pdf\n---\nbody\n"}});
    skill("pdf", hash);
    // The placement of "pdf" is what brings the agents folder into the scan, so the entry made
    // beside the copy below can be found.
    placement("p1", "pdf", hash);
    const std::string uuid = common::new_uuid_v4();
    const auto staging = root / "Staging";
    const auto in_skills = make(root / "Skills" / (".quenmarrow-mkdir-" + uuid));
    const auto in_revisions = make(root / "Revisions" / (".quenmarrow-tomb-" + uuid));
    const auto build = make(staging / ("revision-" + common::new_uuid_v4()));
    const auto rollback = staging / ("rollback-our-write-" + common::new_uuid_v4());
    // A symlink counts as a leftover by its name as well. It makes the later existence check look
    // at the link itself.
    fs::create_symlink(agents / "pdf", rollback);
    const auto beside_copy = make(agents / (".pdf.quenmarrow-backup-" + common::new_uuid_v4()));
    // Not candidates where they stand.
    make(root / "Skills" / ("replacement-" + common::new_uuid_v4()));
    // This form of name counts outside Staging, so in Staging it is passed over, the reverse of
    // "replacement-" in Skills above.
    make(staging / (".pdf.quenmarrow-backup-" + common::new_uuid_v4()));
    // Stands one level too deep: the scan looks at direct entries of Skills and does not go down
    // into a skill's folder.
    make(root / "Skills/pdf" / (".quenmarrow-mkdir-" + common::new_uuid_v4()));
    // Explained: named by a journal record (of a retired plan's folder, which the walk leaves), or by an
    // open review.
    const auto recorded = make(agents / (".pdf.quenmarrow-new-" + common::new_uuid_v4()));
    const auto retired_plan = make_plan("placement", {}, models::ChangePlanStatus::Completed);
    const auto retired_folder = make_folder(retired_plan);
    auto row = anchors(retired_plan);
    // Marks the plan's stored anchors as retired. The record in its folder must still explain the
    // backup path, even though recovery no longer works on that plan.
    row.retired = true;
    ASSERT_TRUE(db().put_transaction_anchors(row));
    models::SwapRecord record;
    record.destination = (agents / "pdf").native();
    // The scratch entry is named as the record's backup, not its destination. Without this field
    // it would be reported like the one beside the copy.
    record.backup = recorded.native();
    ASSERT_TRUE(plans::put_swap_record(retired_folder, "r1", record, std::nullopt));
    const auto reviewed = make(staging / ("replacement-" + common::new_uuid_v4()));
    // The review has a "changed:" key, not a "leftover:" one, so a review from another part of
    // recovery is enough to explain an entry.
    ASSERT_TRUE(db().open_keyed_review("rollback_conflict", std::nullopt, "changed:" + reviewed.native(),
                                       containment_details(reviewed.native(), std::nullopt, "x", "y"),
                                       service::now()));
    // A placement whose destination no longer validates adds no folder to scan.
    const auto outside = make(dir / "outside");
    // Inserted directly as a row, with a path in a folder that the fixture did not set up for the
    // agent. The scratch name made there next would otherwise be a candidate.
    sql("INSERT INTO placements (id, skill_id, agent_id, scope, path, mode, created_at, updated_at) VALUES "
        "('p2', 'pdf', 'claude', 'global', '" +
        (outside / "pdf").native() + "', 'managed_copy', 't', 't');");
    make(outside / (".quenmarrow-mkdir-" + common::new_uuid_v4()));

    EXPECT_EQ(scan_now(), "ok");
    std::vector<std::string> expected{in_skills, in_revisions, build, rollback, beside_copy};
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(leftover_paths(), expected);
    // symlink_status looks at the link without following it. A plain exists would answer for the
    // target of the rollback link.
    for (const auto& path : expected) EXPECT_TRUE(fs::exists(fs::symlink_status(path))) << path;
    EXPECT_EQ(query("SELECT json_extract(details_json, '$.reason') FROM review_items WHERE "
                    "json_extract(details_json, '$.key') = 'leftover:" +
                    build.native() + "'"),
              std::vector<std::string>{"unexplained_leftover"});
}

TEST_F(Scan, RunsInTheFirstPassOfAProcessOnly) {
    // Made before any pass runs, so the first scan has something to find.
    const auto first = make(root / "Skills" / (".quenmarrow-mkdir-" + common::new_uuid_v4()));
    // The watcher's temporary service shares the flag; whichever pass comes first scans.
    auto run = service::QuenmarrowService::create(settings_path, manager);
    // Shares ownership of the service but points at the flag inside it. The flag therefore stays
    // valid for as long as the temporary service holds this pointer.
    std::shared_ptr<std::atomic<bool>> flag(run, &run->leftover_scan_done());
    auto temporary = service::QuenmarrowService::create(settings_path, manager, flag);
    // The temporary service goes first and sets the flag that belongs to the other one.
    EXPECT_EQ(service::outcome(temporary->recover_interrupted_plans()), "ok");
    EXPECT_EQ(leftover_paths(), std::vector<std::string>{first.native()});

    const auto later = make(root / "Skills" / (".quenmarrow-mkdir-" + common::new_uuid_v4()));
    // Both calls go to the service whose flag is now set, so the entry made after the scan stays
    // unreported.
    EXPECT_EQ(service::outcome(run->scan_inventory()), "ok");
    EXPECT_EQ(service::outcome(run->recover_interrupted_plans()), "ok");
    EXPECT_EQ(leftover_paths(), std::vector<std::string>{first.native()});

    // The next run finds it.
    EXPECT_EQ(scan_now(), "ok");
    // The first entry appears once although it was scanned twice, because its open review already
    // explains it. The later entry is new.
    std::vector<std::string> both{first.native(), later.native()};
    std::sort(both.begin(), both.end());
    EXPECT_EQ(leftover_paths(), both);
}

}  // namespace
}  // namespace quenmarrow::recovery
