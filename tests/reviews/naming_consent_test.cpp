// The bindings that carry the reviewed state into a plan, and the consent
// check of a declared-name change against the review the user decided.
#include "reviews/naming_consent.h"

#include <gtest/gtest.h>

#include "review_fixture.h"
#include "service/shared_operations.h"

namespace quenmarrow::reviews {
namespace {

// Supplies an installed revision and two candidate folders, of which only one declares a different
// name. That separates a change of name from a mere change of content.
class NamingConsent : public ReviewFixture {
protected:
    std::string installed;
    fs::path renamed;  // declares "pdf-tools" where the installed revision declares "pdf"
    fs::path same;     // other content, the same name

    void SetUp() override {
        ReviewFixture::SetUp();
        installed = revision({{"SKILL.md", "---\nname: pdf\n---\n"}});
        skill("pdf", installed);
        renamed = folder("renamed");
        testing::write_file(renamed / "SKILL.md", "---\nname: pdf-tools\n---\n");
        same = folder("same");
        testing::write_file(same / "SKILL.md", "---\nname: pdf\n---\nbody\n");
    }

    // Carries just the two hashes, both equal to the installed revision, as for a library copy
    // without edits.
    models::LocalUpdateState state() {
        models::LocalUpdateState reviewed;
        reviewed.installed_hash = installed;
        reviewed.local_hash = installed;
        return reviewed;
    }

    // An open local_changes review of the library copy; its id.
    std::string review(const json::Value& details) {
        auto database = db();
        EXPECT_TRUE(database.open_review("local_changes", std::string("pdf"), std::nullopt, details, "t"));
        const auto items = database.list_reviews().value();
        for (const auto& item : items)
            if (item.kind == "local_changes") return item.id;
        return "";
    }
    // The first value() unwraps the result and the second the optional, so the id must belong to a
    // stored review.
    models::ReviewItem stored(const std::string& id) { return db().get_review(id).value().value(); }
    // An empty string stands for details without a token, which the tests rule out before relying
    // on it.
    std::string token(const std::string& id) {
        return database::review_token(stored(id).details).value_or("");
    }

    // Presents a token for a review together with a candidate folder. The last argument is the
    // message expected when the user still has to agree to the new name.
    std::string check(const std::string& id, const std::string& presented, const fs::path& candidate) {
        auto database = db();
        return service::outcome(
            check_review_naming(root, database, id, presented, installed, candidate, kLocalNameConsent));
    }
};

// The change that renamed causes against the installed revision, in the form in which a review
// stores it.
const json::Value kShown = {{"candidate", "pdf-tools"}, {"installed", "pdf"}};

TEST_F(NamingConsent, BindingsFillEveryField) {
    models::CloudImportSource source;
    source.cloud_revision_id = "rev-9";
    source.cloud_revision_version = 9;
    models::ConfirmReviewedUpdate plain;
    plain.skill_id = "pdf";
    plain.candidate_revision_id = "rev-9";
    plain.candidate_hash = "hash-9";
    plain.candidate_version = 9;
    plain.reviewed = state();
    // The id and version come from the cloud source and the hash from the argument. No declared
    // name change is filled in.
    EXPECT_EQ(plain_binding("pdf", source, "hash-9", state()), plain);

    // An import has no cloud candidate, so the id and version keep their defaults.
    models::ConfirmReviewedUpdate imported;
    imported.skill_id = "pdf";
    imported.candidate_hash = "hash-s";
    imported.reviewed = state();
    // The installed name comes first and the candidate's second.
    imported.declared_name = models::DeclaredNameChange{"pdf", "pdf-tools"};
    EXPECT_EQ(import_binding(root, "pdf", "hash-s", renamed, state()), imported);
    imported.declared_name.reset();
    EXPECT_EQ(import_binding(root, "pdf", "hash-s", same, state()), imported);
    // The change is worked out against the reviewed installed hash, not the skill's current one.
    auto other = state();
    // This installed revision already declares pdf-tools, so renamed changes nothing against it,
    // although the skill's current revision still declares pdf.
    other.installed_hash = revision({{"SKILL.md", "---\nname: pdf-tools\n---\n"}});
    EXPECT_FALSE(import_binding(root, "pdf", "hash-s", renamed, other).declared_name);
}

TEST_F(NamingConsent, ReviewMustShowTheChangeUnderItsToken) {
    // No change: accepted without reading any review.
    EXPECT_EQ(check("missing", "t", same), "ok");
    // A real change of name needs a review to point to, and an unknown id is treated like one that
    // has changed.
    EXPECT_EQ(check("missing", "t", renamed), std::string(kReviewChanged));

    const auto id = review({{"declaredName", kShown}, {"skillId", "pdf"}});
    const auto first = token(id);
    ASSERT_FALSE(first.empty());
    EXPECT_EQ(check(id, first, renamed), "ok");
    // The same change under another token: refused, and the token stays.
    EXPECT_EQ(check(id, "stale-token", renamed), std::string(kLocalNameConsent));
    EXPECT_EQ(token(id), first);
    EXPECT_EQ(stored(id).details["declaredName"], kShown);

    // The right token does not help once the review is closed.
    ASSERT_TRUE(db().resolve_review(id, "t"));
    EXPECT_EQ(check(id, first, renamed), std::string(kReviewChanged));
}

TEST_F(NamingConsent, AnotherShownChangeRefreshesTheReview) {
    const auto id =
        review({{"declaredName", {{"candidate", "pdf-old"}, {"installed", "pdf"}}}, {"skillId", "pdf"}});
    const auto first = token(id);
    // The token is right, but the review shows pdf-old while the candidate declares pdf-tools. The
    // call refuses and writes the actual change into the review.
    EXPECT_EQ(check(id, first, renamed), std::string(kLocalNameConsent));
    const auto refreshed = stored(id);
    EXPECT_EQ(refreshed.details["declaredName"], kShown);
    // Only the name change is replaced; the other details survive.
    EXPECT_EQ(refreshed.details["skillId"], "pdf");
    // A new token makes sure that an answer to the earlier wording cannot count for the new one.
    EXPECT_NE(token(id), first);
    EXPECT_EQ(db().list_reviews().value().size(), 1u);
    // The user has now seen it: the new token accepts.
    EXPECT_EQ(check(id, token(id), renamed), "ok");
}

TEST_F(NamingConsent, CloudConsentUsesTheDecisionsReview) {
    // A type local to this test is accepted, so the check works with any decision that has these
    // two members.
    struct Decision {
        std::string review_id;
        std::string review_token;
    };
    // The review shows no name change yet, so the first call has to refuse and record it.
    const auto id = review({{"skillId", "pdf"}});
    auto database = db();
    EXPECT_EQ(
        service::outcome(check_naming_consent(root, database, Decision{id, token(id)}, installed, renamed)),
        std::string(kCloudNameConsent));
    // The expression is the same as before, but token(id) now reads the token issued by the
    // refusal, and the consent is accepted.
    EXPECT_EQ(
        service::outcome(check_naming_consent(root, database, Decision{id, token(id)}, installed, renamed)),
        "ok");
    // No name changes here, so the missing review is not looked up.
    EXPECT_EQ(service::outcome(check_naming_consent(root, database, Decision{"gone", ""}, installed, same)),
              "ok");
}

}  // namespace
}  // namespace quenmarrow::reviews
