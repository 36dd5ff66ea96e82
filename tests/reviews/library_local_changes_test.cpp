/*
 * Exercises what happens when the user has edited the library copy of a skill: the gate that
 * decides whether a plan may proceed, the routines that record such edits as open reviews, and the
 * lookup of the candidate a review carries. The fixture makes one stored revision the current one
 * of the pdf skill, and the tests then change files and rows directly before calling the service
 * again. The database rows and the folders on disk are the state shared by these calls, so most
 * assertions depend on the edits made above them in the same test.
 */
#include "reviews/library_local_changes.h"

#include <gtest/gtest.h>

#include "database/placements.h"
#include "review_fixture.h"
#include "service/shared_operations.h"

namespace quenmarrow::reviews {
namespace {

const std::string kLibraryCopyChanged(service::kLibraryCopyChanged);

class LibraryReviews : public ReviewFixture {
protected:
    std::string hash;
    void SetUp() override {
        ReviewFixture::SetUp();
        hash = revision({{"SKILL.md", "---\nname: pdf\n---\n"}});
        skill("pdf", hash);
    }
    // Flattens the result to text, "ok" for success or else the error message, so that acceptance
    // and each kind of refusal can be compared in one line.
    std::string gate(const std::vector<models::PlanOperation>& operations) {
        return service::outcome(service->validate_library_copy_untouched(root, db(), operations));
    }
    void edit_library_copy() { testing::write_file(library_copy("pdf").native() + "/SKILL.md", "edited"); }
    std::vector<models::ReviewItem> reviews() { return db().list_reviews().value(); }
    // Opens a review and finds its id by searching the open reviews for the same kind and
    // placement. An absent placement matches only a review that has none, which is how library
    // reviews and placement reviews of one kind are told apart. Returns an empty string when
    // nothing matches.
    std::string open_review(const std::string& kind, const std::optional<std::string>& placement,
                            const json::Value& details = json::Value::object()) {
        auto database = db();
        EXPECT_TRUE(database.open_review(kind, std::string("pdf"), placement, details, service::now()));
        const auto all = database.list_reviews().value();
        for (const auto& review : all)
            if (review.kind == kind && review.placement_id == placement) return review.id;
        return "";
    }
};

TEST_F(LibraryReviews, GateBeforeAnApply) {
    sql("INSERT INTO skills (id, title, created_at, updated_at) VALUES ('new', 'N', 't', 't');");
    const std::string stale =
        "The skill or its copies changed after this change was prepared. Nothing was changed; prepare it "
        "again.";
    // The inserted skill has no current revision, so the gate accepts a commit to it even without
    // a binding.
    EXPECT_EQ(gate({commit_of("new", hash)}), "ok");
    EXPECT_EQ(gate({commit_of("pdf", hash), binding_of("pdf", std::nullopt)}), "ok");
    // The copy is untouched, yet the restore is refused because no binding accompanies it.
    EXPECT_EQ(gate({restore_of("pdf", hash)}), stale);

    fs::remove_all(library_copy("pdf"));
    // A missing library copy holds no edits that could be lost, so the plan passes as long as it
    // carries a binding.
    EXPECT_EQ(gate({commit_of("pdf", hash), binding_of("pdf", std::nullopt)}), "ok");
    EXPECT_EQ(gate({commit_of("pdf", hash)}), stale);

    // The folder was removed above and has to be filled from the stored revision again before a
    // file in it can be edited.
    fs::copy(revision_content(root, hash), library_copy("pdf"), fs::copy_options::recursive);
    edit_library_copy();
    const auto library_review = open_review("local_changes", std::nullopt);
    sql("INSERT INTO placements (id, skill_id, agent_id, scope, path, mode, created_at, updated_at) VALUES "
        "('p-1', 'pdf', 'claude', 'global', '/x', 'managed_copy', 't', 't');");
    // Same kind and skill as the library review but tied to a placement, so both are open side by
    // side.
    const auto copy_review = open_review("local_changes", "p-1");
    // With an edited copy the answer is the changed-copy message, not the stale one, although the
    // binding is missing here too.
    EXPECT_EQ(gate({commit_of("pdf", hash)}), kLibraryCopyChanged);
    // One binding that names the open library review is enough; the unknown id next to it does not
    // spoil the acceptance.
    EXPECT_EQ(gate({commit_of("pdf", hash), binding_of("pdf", "missing"), binding_of("pdf", library_review)}),
              "ok");
    // A decision on the edits of a placement says nothing about the edits in the library copy.
    EXPECT_EQ(gate({commit_of("pdf", hash), binding_of("pdf", copy_review)}), kLibraryCopyChanged);
    // Once resolved, the review no longer covers the edits, so the binding accepted above is
    // refused.
    ASSERT_TRUE(db().resolve_review(library_review, "t"));
    EXPECT_EQ(gate({commit_of("pdf", hash), binding_of("pdf", library_review)}), kLibraryCopyChanged);
}

TEST_F(LibraryReviews, HoldingEditsOpensOneReviewPerSkill) {
    edit_library_copy();
    auto database = db();
    // Two operations on the same skill must lead to a single review, not one for each operation.
    ASSERT_TRUE(
        service->hold_library_edits_of(root, database, {commit_of("pdf", hash), restore_of("pdf", hash)}));
    auto open = reviews();
    ASSERT_EQ(open.size(), 1u);
    // Refers into the vector, so it must not be used after open is assigned again further down.
    const auto& details = open[0].details;
    EXPECT_EQ(open[0].placement_id, std::nullopt);
    EXPECT_EQ(details["scope"], "library");
    // No cloud candidate is known here, so the hash is the one the operations carry and the
    // candidate id stays null.
    EXPECT_EQ(details["cloudRevisionHash"], hash);
    EXPECT_TRUE(details["candidateRevisionId"].is_null());
    EXPECT_EQ(details["localHash"], fsops::hash_directory(library_copy("pdf"))->content_hash);
    // Only SKILL.md was overwritten, which gives one modified file.
    EXPECT_EQ(details["diff"]["modifiedCount"], 1);
    EXPECT_EQ(details["path"], library_copy("pdf").native());
    EXPECT_FALSE(details.contains("summary"));
    EXPECT_TRUE(details.contains("reviewToken"));

    // A copy that cannot be hashed opens the unreadable form.
    fs::create_symlink("/etc/passwd", library_copy("pdf") / "link");
    ASSERT_TRUE(service->hold_library_edits_of(root, database, {commit_of("pdf", hash)}));
    open = reviews();
    // The second call leaves one open review that now shows the new details, instead of adding
    // another next to it.
    ASSERT_EQ(open.size(), 1u);
    EXPECT_TRUE(open[0].details["localHash"].is_null());
    EXPECT_TRUE(open[0].details["diff"].is_null());
    EXPECT_EQ(open[0].details["summary"], std::string(kUnreadableLibraryCopy));
}

TEST_F(LibraryReviews, CandidateOfTheNewestLibraryReview) {
    auto database = db();
    // Without an open review the result is the fallback hash combined with the candidate passed
    // in, or with no candidate at all.
    EXPECT_EQ(library_candidate(database, "pdf", "fb", service::RevisionCandidate{"rev-9", 9}).value(),
              (LibraryCandidate{"fb", "rev-9", 9}));
    EXPECT_EQ(library_candidate(database, "pdf", "fb", std::nullopt).value(),
              (LibraryCandidate{"fb", std::nullopt, std::nullopt}));
    // The version is 2^63, one more than a signed 64-bit integer can hold. It is read as no
    // version, while the stored id and hash are still used.
    open_review("local_changes", std::nullopt,
                {{"candidateRevisionId", "rev-1"},
                 {"cloudRevisionHash", "stored"},
                 {"candidateRevisionVersion", 9223372036854775808ull}});
    EXPECT_EQ(library_candidate(database, "pdf", "fb", std::nullopt).value(),
              (LibraryCandidate{"stored", "rev-1", std::nullopt}));
    // The newer details have no candidate id, so their stored hash is ignored too and the fallback
    // "fb" is returned.
    open_review("local_changes", std::nullopt, {{"cloudRevisionHash", "stored"}});
    EXPECT_EQ(library_candidate(database, "pdf", "fb", std::nullopt).value(),
              (LibraryCandidate{"fb", std::nullopt, std::nullopt}));
}

TEST_F(LibraryReviews, LeftLivePlacementsOnly) {
    const auto left = placement("p-1", "pdf", hash);
    const auto other = placement("p-2", "pdf", hash, "pdf-tools");
    testing::write_file(left.native() + "/SKILL.md", "edited");
    auto database = db();
    // The path is given with a trailing slash and must still match the placement, whose path was
    // recorded without one.
    service->hold_left_live(root, database, {commit_of("pdf", hash)}, {left.native() + "/"});
    auto open = reviews();
    // The library copy is still unedited at this point, so the placement accounts for the only
    // review.
    ASSERT_EQ(open.size(), 1u);
    EXPECT_EQ(open[0].placement_id, "p-1");
    auto placements = database::list_placements(database, "pdf").value();
    EXPECT_EQ(placements[0].status, models::PlacementStatus::Drifted);
    EXPECT_NE(placements[1].status, models::PlacementStatus::Drifted);

    // The library copy comes first, followed by the managed copies. The binding alone, checked
    // next, holds nothing back, because it changes no content.
    EXPECT_EQ(
        service->held_by_review(root, database, {commit_of("pdf", hash), binding_of("pdf", std::nullopt)}),
        (std::vector<fs::path>{root / "Skills/pdf", left, other}));
    EXPECT_TRUE(service->held_by_review(root, database, {binding_of("pdf", std::nullopt)}).empty());

    // Each failing step prints its line and the routine returns.
    edit_library_copy();
    // Without this table no review can be opened. The library copy was edited just before so that
    // its step has something to report as well.
    sql("DROP TABLE review_items;");
    ::testing::internal::CaptureStderr();
    auto broken = db();
    service->hold_left_live(root, broken, {commit_of("pdf", hash)}, {left});
    const auto printed = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(printed.find("Quenmarrow could not open the library copy review: "), std::string::npos)
        << printed;
    // Both messages are expected from one call, so a failure at the library copy must not keep the
    // placements from being processed.
    EXPECT_NE(printed.find("Quenmarrow could not open the copy review: "), std::string::npos) << printed;
}

}  // namespace
}  // namespace quenmarrow::reviews
