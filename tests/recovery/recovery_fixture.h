// A configured library with skills, stored revisions and managed copies, and
// transaction folders written the way a confirmation writes them before its
// first operation: anchors row and folder, database backup, snapshots, the
// started count and the recovery journal. A test then moves the plan as far
// as it likes (operations started, swaps, applied flag) and runs recovery.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "common/sha256.h"
#include "fsops/held_dir.h"
#include "fsops/identities.h"
#include "fsops/library_layout.h"
#include "json/json.h"
#include "models/transaction_records.h"
#include "plans/created_entries.h"
#include "plans/path_precondition.h"
#include "plans/path_snapshots.h"
#include "plans/record_files.h"
#include "plans/transaction_folder.h"
#include "reviews/review_fixture.h"
#include "service/shared_operations.h"
#include "support/database_fixture.h"

namespace quenmarrow::recovery {

namespace fs = std::filesystem;

// The hash names the revision the copy is to be refreshed to, not the one it holds now: tests pass
// the new revision's hash while the destination still has the old content.
inline models::RefreshPlacement refresh_of(std::string skill_id, const fs::path& destination,
                                           std::string hash) {
    models::RefreshPlacement op;
    op.skill_id = std::move(skill_id);
    op.destination = destination.native();
    op.expected_revision_hash = std::move(hash);
    return op;
}

// The journal is the one prepare() wrote. It is not updated when a test changes the row or the
// files, so it can serve to build altered journals.
struct Transaction {
    std::string plan_id;
    fs::path folder;
    models::RecoveryJournal journal;
};

// The helpers follow the course of a plan: prepare(), then start_operations(), replace_copy() and
// mark_applied() as far as a test wants, and finally recover(). State is passed between them
// through the database and the transaction folder. Those that change anchors read the whole row,
// set what they need and write it back, so fields set earlier survive.
class RecoveryFixture : public reviews::ReviewFixture {
protected:
    fs::path transactions;

    void SetUp() override {
        ReviewFixture::SetUp();
        // The watcher's own passes would race the folders a test builds by hand.
        ASSERT_TRUE(service->clear_runtime_folder_access());
        // Clearing the access comes first, and this then waits for workers already retired; one
        // still running could otherwise meet a half-built folder.
        ASSERT_TRUE(service->join_retired_watcher_workers());
        transactions = root / "Staging/Transactions";
    }

    std::string make_plan(const std::string& kind, const std::vector<models::PlanOperation>& operations,
                          models::ChangePlanStatus status = models::ChangePlanStatus::Confirmed) {
        auto database = db();
        auto plan = database.create_plan(kind, operations, service::now());
        // The ASSERT macros return without a value, so they cannot be used in helpers that return
        // one; these use EXPECT instead.
        EXPECT_TRUE(plan) << plan.error().message();
        // A new plan is already prepared, so only the other statuses need a second write.
        if (status != models::ChangePlanStatus::Prepared) {
            EXPECT_TRUE(database.mark_plan(plan->id, status, service::now()));
        }
        return plan->id;
    }

    // An empty transaction folder made as the confirmation makes it, with its anchors row.
    fs::path make_folder(const std::string& plan_id) {
        const auto folder = plans::transaction_directory(root, plan_id);
        auto opened = fsops::open_library_folder(root, {"Staging", "Transactions"}, std::nullopt);
        EXPECT_TRUE(opened) << opened.error().message();
        auto held = fsops::HeldDir::create_at(opened->get(), plan_id, folder);
        EXPECT_TRUE(held) << held.error().message();
        // The identity is taken from the held directory and not by looking the path up again, so
        // the row is tied to the very folder that was just created.
        EXPECT_TRUE(db().put_transaction_anchors(
            {.plan_id = plan_id, .root_identity = fsops::path_identity_token_of(held->identity())}));
        return folder;
    }

    // The plan's folder up to its recovery journal; nothing is applied yet.
    Transaction prepare(const std::string& kind, const std::vector<models::PlanOperation>& operations,
                        models::ChangePlanStatus status = models::ChangePlanStatus::Confirmed) {
        Transaction tx;
        tx.plan_id = make_plan(kind, operations, status);
        tx.folder = make_folder(tx.plan_id);
        auto database = db();
        // The image is taken after the plan and its anchors row are stored, so the backup contains
        // both, but not the backup identity and hash that are added to the live row below.
        const std::string image = database.serialized().value();
        testing::write_file(tx.folder / "database.sqlite", image);
        const auto backup_token = token(tx.folder / "database.sqlite");
        EXPECT_TRUE(plans::note_created_path(tx.folder / "database.sqlite", backup_token, false));
        // Read back before writing, so the root identity stored by make_folder() is carried over.
        auto row = anchors(tx.plan_id);
        row.backup_identity = backup_token;
        // Computed from the bytes in memory, so it states what the backup file ought to contain.
        row.backup_hash = common::sha256_hex(image);
        EXPECT_TRUE(database.put_transaction_anchors(row));
        auto targets = service->affected_paths(root, database, operations, operations.size());
        EXPECT_TRUE(targets) << targets.error().message();
        std::vector<plans::CreatedPath> created;
        auto snapshots = plans::snapshot_paths_recording(*targets, tx.folder / "paths", created);
        EXPECT_TRUE(snapshots) << snapshots.error().message();
        // Whatever the snapshots created is noted with its identity and kind, just as the backup
        // file was above.
        for (const auto& entry : created)
            EXPECT_TRUE(plans::note_created_path(entry.path, entry.identity, entry.is_dir));
        // Row and started.json both begin at zero, meaning that no operation has started yet.
        EXPECT_TRUE(plans::update_transaction_state(root, tx.plan_id, plans::ResetStartedOperations{}));
        EXPECT_TRUE(plans::create_json_record(tx.folder / "started.json", std::uint64_t{0}));
        // The journal carries the snapshots, so it can only be written after they have been taken.
        // It goes into the row first and then into recovery.json, which gives recovery two places
        // to read it from.
        tx.journal = {.plan_id = tx.plan_id, .snapshots = *snapshots};
        EXPECT_TRUE(plans::update_transaction_state(root, tx.plan_id,
                                                    plans::SetRecoveryJournal{json::write_text(tx.journal)}));
        EXPECT_TRUE(plans::create_json_record(tx.folder / "recovery.json", tx.journal));
        return tx;
    }

    // Only the row is changed; started.json keeps the 0 that prepare() wrote.
    void start_operations(const Transaction& tx, std::int64_t count) {
        auto row = anchors(tx.plan_id);
        row.started_operations = count;
        EXPECT_TRUE(db().put_transaction_anchors(row));
    }

    // Flag and file are set independently, so a test can leave the proof in just one of the two
    // places.
    void mark_applied(const Transaction& tx, bool in_row, bool in_file) {
        if (in_row) {
            auto row = anchors(tx.plan_id);
            row.applied = true;
            EXPECT_TRUE(db().put_transaction_anchors(row));
        }
        if (in_file) {
            auto text = json::write_pretty_text(models::AppliedMarker{tx.plan_id, service::now()});
            text.pop_back();
            EXPECT_TRUE(plans::create_record_file(tx.folder / "applied.json", text));
        }
    }

    // One managed copy replaced through the journaled swap, as an operation does it.
    void replace_copy(const Transaction& tx, const fs::path& copy, const std::string& hash) {
        // While this path is set, the swap journals into the transaction's folder, which is where
        // recovery later looks for it.
        service->set_active_transaction_path(tx.folder);
        // Taken right before the swap, so the precondition describes the copy as it is now.
        auto before = plans::path_precondition(copy);
        ASSERT_TRUE(before) << before.error().message();
        auto replaced =
            service->replace_managed_placement(root, reviews::revision_content(root, hash), copy, *before);
        // Cleared before the result is asserted, because a failing ASSERT returns at once and
        // would skip this call.
        service->clear_active_transaction_path();
        ASSERT_TRUE(replaced) << replaced.error().message();
    }

    database::TransactionAnchors anchors(const std::string& plan_id) {
        auto row = db().transaction_anchors(plan_id);
        EXPECT_TRUE(row && *row) << plan_id;
        // A missing row is reported with its plan id, and a default one is returned so that the
        // optional is not dereferenced while empty.
        return row && *row ? **row : database::TransactionAnchors{};
    }

    // Success and failure share one string, so a test can compare against "ok" or against the
    // exact error message.
    std::string recover() {
        auto done = service->recover_interrupted_plans();
        return done ? std::string("ok") : done.error().message();
    }

    std::string status_of(const std::string& plan_id) {
        auto rows = query("SELECT status FROM change_plans WHERE id = '" + plan_id + "'");
        // A plan without a row gives "none", which the tests do not confuse with a real status.
        return rows.empty() ? "none" : rows[0];
    }

    // "kind|key or reason" of every open review, sorted.
    std::vector<std::string> open_reviews() {
        // The key is preferred, then the reason, then an empty text. Details holding only the
        // reason "interrupted" in an update_failed review give "update_failed|interrupted". The
        // last fallback is needed because joining text with NULL in SQLite yields NULL for the
        // whole row.
        auto rows = query(
            "SELECT kind || '|' || coalesce(json_extract(details_json, '$.key'), json_extract(details_json, "
            "'$.reason'), '') FROM review_items WHERE status = 'open'");
        std::sort(rows.begin(), rows.end());
        return rows;
    }

    std::vector<std::string> query(const std::string& sql) {
        return testing::query_rows(root / "Library Data/quenmarrow.sqlite", sql);
    }

    // Names directly in "Transactions", sorted.
    std::vector<std::string> transaction_entries() {
        std::vector<std::string> names;
        // A missing folder counts as empty, so tests can call this after recovery has cleared
        // everything away.
        if (!fs::exists(transactions)) return names;
        for (const auto& entry : fs::directory_iterator(transactions))
            names.push_back(entry.path().filename());
        std::sort(names.begin(), names.end());
        return names;
    }

    // A failed lookup and a path without an entry both give "none", so callers always have a
    // string to store or compare.
    static std::string token(const fs::path& path) {
        auto found = fsops::identity_token(path);
        return found && *found ? **found : "none";
    }
};

}  // namespace quenmarrow::recovery
