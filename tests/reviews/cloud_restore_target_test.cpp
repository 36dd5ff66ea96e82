// The cloud part of a restore: what happens to each copy, the version it
// replaces, and when a restore has no cloud part at all.
#include <gtest/gtest.h>

#include <functional>

#include "plans/plan_fixture.h"

namespace quenmarrow::reviews {
namespace {

using models::RestoreCopyAction;

// Works with two stored revisions of one skill: the installed one, whose hash comes from the base
// fixture, and an older one that is the target of the restore. Both have install rows that tie a
// content hash to a cloud revision.
class CloudRestoreTarget : public plans::PlanFixture {
protected:
    std::string older;

    void SetUp() override {
        PlanFixture::SetUp();
        older = stored_revision({{"SKILL.md", "---\nname: pdf-tools\n---\nolder\n"}});
        linked_to_cloud(older);
    }
    // Two kinds of "nothing" are kept apart here. An error fails the test with its message, while
    // a success without a value means that the restore has no cloud part.
    std::optional<models::CloudRestoreTarget> target(
        const std::optional<service::RevisionCandidate>& candidate = std::nullopt) {
        auto found = service->cloud_restore_target(root, db(), "pdf-tools", older, candidate);
        EXPECT_TRUE(found) << found.error().message();
        return found ? *found : std::nullopt;
    }
};

TEST_F(CloudRestoreTarget, EachCopyGetsTheActionItsStateCallsFor) {
    const auto copy = placement("p-a", "pdf-tools", std::nullopt);
    struct Case {
        std::string name;
        std::function<void()> make;
        RestoreCopyAction action;
    };
    // What counts is whether the copy's content is a known revision. Holding the target or the
    // installed revision means it can be replaced, any other content is kept as the user's edit,
    // and a missing copy is created again.
    const std::vector<Case> cases = {
        {"holds the target, so differs from the installed revision",
         [&] { fs::copy(revision_content(root, older), copy, fs::copy_options::recursive); },
         RestoreCopyAction::Replace},
        {"edited to another hash",
         [&] {
             // Starts as the installed revision, then one extra file changes the folder's hash so
             // that it fits neither revision.
             fs::copy(revision_content(root, hash), copy, fs::copy_options::recursive);
             testing::write_file(copy / "mine.txt", "mine");
         },
         RestoreCopyAction::KeepLocalEdits},
        {"a file, no hash", [&] { testing::write_file(copy, "file"); }, RestoreCopyAction::KeepLocalEdits},
        {"missing", [] {}, RestoreCopyAction::Recreate},
        {"holds the installed revision",
         [&] { fs::copy(revision_content(root, hash), copy, fs::copy_options::recursive); },
         RestoreCopyAction::Replace},
    };
    for (const auto& c : cases) {
        // Each case starts from nothing. The "missing" case depends on this, and a recursive copy
        // would fail on files left by the case before.
        fs::remove_all(copy);
        c.make();
        auto found = target();
        ASSERT_TRUE(found.has_value()) << c.name;
        ASSERT_EQ(found->copies.size(), 1u) << c.name;
        EXPECT_EQ(found->copies[0].action, c.action) << c.name;
        EXPECT_EQ(found->copies[0].placement_id, "p-a");
        EXPECT_EQ(found->copies[0].agent_id, "claude");
        EXPECT_EQ(found->copies[0].path, copy.native());
        EXPECT_EQ(found->copies[0].project_id, std::nullopt);
    }
}

TEST_F(CloudRestoreTarget, RevisionsVersionsAndProjects) {
    // Only the placement row is made and no copy is on disk, hence Recreate further down. The
    // project id must come through with the copy.
    placed_at("p-project", project_copy(), "managed_copy", "claude", true, false);
    auto found = target();
    ASSERT_TRUE(found.has_value());
    // The target's hash leads to revision "rev-1", version 1. The replaced version, 2, is found
    // the same way from the hash that is installed now.
    EXPECT_EQ(found->cloud_revision_id, "rev-1");
    EXPECT_EQ(found->cloud_revision_version, 1);
    EXPECT_EQ(found->replaced_version, 2);
    ASSERT_EQ(found->copies.size(), 1u);
    EXPECT_EQ(found->copies[0].project_id, project_id);
    EXPECT_EQ(found->copies[0].action, RestoreCopyAction::Recreate);

    // A given candidate wins over the install row.
    found = target(service::RevisionCandidate{"rev-x", std::nullopt});
    ASSERT_TRUE(found.has_value());
    EXPECT_EQ(found->cloud_revision_id, "rev-x");
    EXPECT_EQ(found->cloud_revision_version, std::nullopt);

    // No install row for the downloaded hash: nothing replaced is known.
    sql("DELETE FROM cloud_revision_installs WHERE content_hash = '" + hash + "';");
    EXPECT_EQ(target()->replaced_version, std::nullopt);

    // Neither a candidate nor an install row for the target, or no link: no cloud part.
    sql("DELETE FROM cloud_revision_installs;");
    EXPECT_EQ(target(), std::nullopt);
    // With all install rows gone a candidate is enough on its own, but once the link is deleted
    // below even the candidate gives no cloud part.
    EXPECT_TRUE(target(service::RevisionCandidate{"rev-x", 4}).has_value());
    sql("DELETE FROM cloud_links;");
    EXPECT_EQ(target(service::RevisionCandidate{"rev-x", 4}), std::nullopt);
}

}  // namespace
}  // namespace quenmarrow::reviews
