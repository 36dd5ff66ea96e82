// A library with the transaction folder of one plan made as the apply makes
// it: "Staging/Transactions" opened with creation, the folder created under a
// private name and moved into place, and an anchors row with its identity.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "database/library_database.h"
#include "fsops/held_dir.h"
#include "fsops/identities.h"
#include "fsops/library_layout.h"
#include "fsops/library_roots.h"
#include "plans/transaction_folder.h"
#include "support/database_fixture.h"

namespace quenmarrow::plans {

// Plan operations with only the fields these tests read.
inline models::CommitImport commit_import(const std::string& skill, const std::string& hash) {
    models::CommitImport op;
    op.skill_id = skill;
    op.content_hash = hash;
    return op;
}
inline models::PlaceSkill place_skill(const std::string& skill, const std::string& destination,
                                      models::PlacementMode mode, const std::string& hash) {
    models::PlaceSkill op;
    op.skill_id = skill;
    op.agent_id = "claude";
    op.destination = destination;
    op.mode = mode;
    op.expected_revision_hash = hash;
    return op;
}
inline models::RefreshPlacement refresh_placement(const std::string& skill, const std::string& destination,
                                                  const std::string& hash) {
    models::RefreshPlacement op;
    op.skill_id = skill;
    op.destination = destination;
    op.expected_revision_hash = hash;
    return op;
}
inline models::RestoreRevision restore_revision(const std::string& skill, const std::string& hash) {
    models::RestoreRevision op;
    op.skill_id = skill;
    op.content_hash = hash;
    return op;
}

// Puts new bytes at `path` as another file: written beside it and renamed over it, so the
// old inode is still in use when the new one is made.
inline void replace_with_new_file(const std::filesystem::path& path, const std::string& bytes) {
    const auto beside = path.parent_path() / (path.filename().native() + ".new");
    testing::write_file(beside, bytes);
    std::filesystem::rename(beside, path);
}

inline std::string token_of(const std::filesystem::path& path) {
    auto token = fsops::identity_token(path);
    return token && *token ? **token : std::string("none");
}

class TransactionFixture : public ::testing::Test {
protected:
    testing::LibraryRoot library;
    std::filesystem::path root = library.path();
    std::string plan = "plan-1";
    std::filesystem::path folder = transaction_directory(root, plan);

    void SetUp() override {
        fsops::register_library_root(root);
        auto transactions = fsops::open_library_folder(root, {"Staging", "Transactions"}, std::nullopt);
        ASSERT_TRUE(transactions) << transactions.error().message();
        auto held = fsops::HeldDir::create_at(transactions->get(), plan, folder);
        ASSERT_TRUE(held) << held.error().message();
        auto database = open_database();
        ASSERT_TRUE(database.put_transaction_anchors(
            {.plan_id = plan, .root_identity = fsops::path_identity_token_of(held->identity())}));
    }

    database::LibraryDatabase open_database() {
        auto database = database::LibraryDatabase::open(root);
        EXPECT_TRUE(database) << database.error().message();
        return std::move(*database);
    }

    database::TransactionAnchors anchors() {
        auto row = open_database().transaction_anchors(plan);
        EXPECT_TRUE(row && *row);
        return row && *row ? **row : database::TransactionAnchors{};
    }

    // No "swaps" and no rows of the plan: the anchors alone, as the folder's creation leaves them.
    void start_journal_afresh() {
        std::filesystem::remove_all(folder / "swaps");
        ASSERT_TRUE(open_database().delete_transaction_anchors(plan));
        ASSERT_TRUE(
            open_database().put_transaction_anchors({.plan_id = plan, .root_identity = token_of(folder)}));
    }

    // "relative|token|dir" of each created entry of the plan.
    std::vector<std::string> created() {
        std::vector<std::string> rows;
        auto entries = open_database().created_entries(plan);
        EXPECT_TRUE(entries);
        for (const auto& entry : *entries)
            rows.push_back(entry.relative_path + "|" + entry.identity + "|" +
                           (entry.is_dir ? "dir" : "file"));
        std::sort(rows.begin(), rows.end());
        return rows;
    }

    // A folder made below the transaction folder and recorded, as the writers do.
    void make_recorded_folder(const std::string& relative) {
        ASSERT_EQ(::mkdir((folder / relative).c_str(), 0755), 0);
        auto database = open_database();
        ASSERT_TRUE(database.record_created_entries({{.plan_id = plan,
                                                      .relative_path = relative,
                                                      .identity = token_of(folder / relative),
                                                      .is_dir = true}}));
    }
};

}  // namespace quenmarrow::plans
