// The review operations the cloud code calls: tokens ensured, the state a
// download expects or the hold of an edited library copy, the re-check of a
// local-change review before a decision, and the refresh of reviews whose
// cloud candidate moved.
#include <gtest/gtest.h>

#include <functional>

#include "decision_fixture.h"

namespace quenmarrow::reviews {
namespace {

using service::outcome;

// Adds nothing to the decision fixture but a suite name. The helpers used here, such as the edited
// copy, the library copy and the two revision hashes, come from there, and the table of cases
// takes the base type so that its functions can use them.
class CloudReviewOperations : public DecisionFixture {};

// An ensured token is 32 lowercase hex digits without hyphens. A token given when a review is
// opened has 36 characters, so the form tells which of the two is stored.
bool is_hex_token(const std::string& token) {
    return token.size() == 32 && token.find_first_not_of("0123456789abcdef") == std::string::npos;
}

TEST_F(CloudReviewOperations, EnsuringATokenOnlyWhereNoneIs) {
    const auto id = copy_review();
    const auto given = token_of(id);
    ASSERT_EQ(given.size(), 36u);
    // The answer says whether a token was written. An existing one must stay, since someone may
    // already hold it for a decision.
    EXPECT_EQ(service->ensure_review_token(id), false);
    EXPECT_EQ(token_of(id), given);

    // Takes the token out of the stored details, which gives a review that was never assigned one.
    sql("UPDATE review_items SET details_json = json_remove(details_json, '$.reviewToken')");
    EXPECT_EQ(service->ensure_review_token(id), true);
    EXPECT_TRUE(is_hex_token(token_of(id))) << token_of(id);

    // A resolved review takes no more decisions, so the answer is a plain false and not an error.
    ASSERT_TRUE(db().resolve_review(id, "t"));
    EXPECT_EQ(service->ensure_review_token(id), false);
    EXPECT_EQ(outcome(service->ensure_review_token("a.b")), "Invalid identifier");
    // A service whose settings name no library has no database to look in, and says so even for an
    // id that exists elsewhere.
    const auto unconfigured = service::QuenmarrowService::create(dir / "elsewhere/settings.json", manager);
    EXPECT_EQ(outcome(unconfigured->ensure_review_token(id)), "Choose a Quenmarrow Library first");
}

TEST_F(CloudReviewOperations, ExpectedStateCarriesTheGivenPin) {
    // The link's own pin is "rev-2" while the calls pass "rev-9" or none, so a result that read
    // the pin from the row would show up at once.
    sql("UPDATE cloud_links SET pinned_revision_id = 'rev-2'");
    const auto pinned = service->expected_update_state("pdf", std::string("rev-9"));
    ASSERT_TRUE(pinned) << pinned.error().message();
    EXPECT_EQ(pinned->pinned_revision_id, "rev-9");
    EXPECT_EQ(pinned->installed_hash, new_hash);
    EXPECT_EQ(pinned->installed_revision_id, "rev-2");
    // Passing no pin means that none is expected. It does not fall back to the "rev-2" in the row.
    EXPECT_EQ(service->expected_update_state("pdf", std::nullopt).value().pinned_revision_id, std::nullopt);
    EXPECT_EQ(outcome(service->expected_update_state("a.b", std::nullopt)), "Invalid identifier");
}

TEST_F(CloudReviewOperations, AnEditedLibraryCopyHoldsTheDownload) {
    // A made-up hash of the right length; no such revision has to exist. One character less, 63,
    // is refused before anything else is looked at.
    const std::string candidate(64, 'c');
    EXPECT_EQ(outcome(service->expected_update_state_or_hold("pdf", std::nullopt, std::string(63, 'c'),
                                                             std::nullopt, false)),
              "Invalid content hash");
    // The answer has two layers: the outer one carries an error, the inner one either the expected
    // state or nothing, which means that the download is held.
    const auto untouched =
        service->expected_update_state_or_hold("pdf", std::string("rev-2"), candidate, std::nullopt, false);
    ASSERT_TRUE(untouched && *untouched);
    EXPECT_EQ((*untouched)->pinned_revision_id, "rev-2");

    // One extra file makes the library copy's hash differ from the installed one, which is all it
    // takes to count as edited.
    testing::write_file(library_copy("pdf") / "notes.md", "library edit\n");
    const service::RevisionCandidate chosen{"rev-3", 3};
    const auto held = service->expected_update_state_or_hold("pdf", std::nullopt, candidate, chosen, false);
    ASSERT_TRUE(held) << held.error().message();
    // A hold is a success without a state, so callers must test the inner value as well. The
    // review that explains the hold has been opened by then.
    EXPECT_EQ(*held, std::nullopt);
    const auto id = review_of("local_changes", std::nullopt);
    ASSERT_FALSE(id.empty());
    // The review is bound to the download that was stopped: it stores the candidate's hash and
    // revision id next to the hash of the edited copy.
    EXPECT_EQ(details_of(id)["cloudRevisionHash"], candidate);
    EXPECT_EQ(details_of(id)["candidateRevisionId"], "rev-3");
    EXPECT_EQ(details_of(id)["localHash"], hash_of(library_copy("pdf")));

    // Held again: the same review is refreshed, not doubled.
    EXPECT_EQ(service->expected_update_state_or_hold("pdf", std::nullopt, candidate, chosen, false).value(),
              std::nullopt);
    EXPECT_EQ(db().list_reviews().value().size(), 1u);

    // With the last argument true the same edit no longer holds the download. The state then
    // carries the edited copy's hash beside the installed one, so whoever uses it can tell that
    // the two differ.
    const auto accepted =
        service->expected_update_state_or_hold("pdf", std::nullopt, candidate, chosen, true);
    ASSERT_TRUE(accepted && *accepted);
    EXPECT_EQ((*accepted)->local_hash, hash_of(library_copy("pdf")));
    EXPECT_NE((*accepted)->local_hash, (*accepted)->installed_hash);
}

struct VerifyCase {
    std::string label;
    // Arranges and answers (review id, presented token).
    std::function<std::pair<std::string, std::string>(DecisionFixture&)> arrange;
    std::string expected;
};

// Takes the first review listed, for the case that has neither skill nor placement to search by.
// The call throws if the list is empty.
std::string newest_id(DecisionFixture& t) { return t.db().list_reviews().value().at(0).id; }

TEST_F(CloudReviewOperations, EveryRoadOfTheReCheck) {
    // In this order: the later cases take away what the earlier ones use.
    const std::vector<VerifyCase> cases{
        {"an unchanged copy",
         [](DecisionFixture& t) {
             const auto id = t.copy_review();
             return std::pair(id, t.token_of(id));
         },
         "ok"},
        {"a wrong token", [](DecisionFixture& t) { return std::pair(t.copy_review(), std::string("old")); },
         kChanged},
        {"another kind",
         [](DecisionFixture& t) {
             // The review is open and its own token is presented, so it can only be its kind that
             // gets it turned away. The message is the same as for a review that does not exist.
             EXPECT_TRUE(t.db().open_review("external_change", std::string("pdf"), std::string("p-1"),
                                            json::Value{{"path", "x"}}, "t"));
             const auto id = t.review_of("external_change", "p-1");
             return std::pair(id, t.token_of(id));
         },
         "Review item not found"},
        {"a resolved review",
         [](DecisionFixture& t) {
             const auto id = t.copy_review();
             // The token is read while the review is still open, so the refusal comes from the
             // resolved status and not from a wrong token.
             const auto token = t.token_of(id);
             EXPECT_TRUE(t.db().resolve_review(id, "t"));
             return std::pair(id, token);
         },
         "Review item not found"},
        {"no skill",
         [](DecisionFixture& t) {
             // The details look like those of a library review, but without a skill there is no
             // copy to check again.
             EXPECT_TRUE(t.db().open_review("local_changes", std::nullopt, std::nullopt,
                                            json::Value{{"scope", "library"}}, "t"));
             const auto id = newest_id(t);
             return std::pair(id, t.token_of(id));
         },
         "Review item has no skill"},
        {"the placement gone",
         [](DecisionFixture& t) {
             const auto id = t.copy_review();
             // Behind the foreign key, as a row lost outside the program would be.
             t.sql("PRAGMA foreign_keys = OFF; DELETE FROM placements WHERE id = 'p-1';");
             return std::pair(id, t.token_of(id));
         },
         "Placement not found"},
    };
    // All cases share one database and nothing is reset between them, which is why their order
    // matters. The trace puts the label in front of a failure.
    for (const auto& each : cases) {
        SCOPED_TRACE(each.label);
        const auto [id, token] = each.arrange(*this);
        EXPECT_EQ(outcome(service->verify_local_change_review(id, token)), each.expected);
    }
    EXPECT_EQ(outcome(service->verify_local_change_review("a.b", "t")), "Invalid identifier");
}

TEST_F(CloudReviewOperations, AnUnreadableLibraryReviewWithItsCopyGoneIsNotRefreshed) {
    auto database = db();
    const auto opened =
        service->open_unreadable_library_local_change(root, database, "pdf", new_hash, std::nullopt);
    ASSERT_TRUE(opened) << opened.error().message();
    const auto token = token_of(opened->id);
    fs::remove_all(library_copy("pdf"));
    // Both hashes are absent, so the copy counts as unchanged and the decision goes on to the state.
    EXPECT_NE(outcome(service->verify_local_change_review(opened->id, token)), kChanged);
    // A refresh gives out a new token, so the unchanged one shows that the review was left alone.
    EXPECT_EQ(token_of(opened->id), token);
    EXPECT_TRUE(details_of(opened->id)["localHash"].is_null());
}

TEST_F(CloudReviewOperations, AWrongOrMissingTokenIsEnsuredBeforeTheRefusal) {
    const auto id = copy_review();
    const auto given = token_of(id);
    // A wrong token is refused, but the stored one must survive. Otherwise a stale window could
    // make the token of the current one useless.
    EXPECT_EQ(outcome(service->verify_local_change_review(id, "old")), kChanged);
    EXPECT_EQ(token_of(id), given);
    sql("UPDATE review_items SET details_json = json_remove(details_json, '$.reviewToken')");
    // Even the token that used to be right is refused when none is stored. The refusal leaves a
    // new one behind, so a caller who reads the review again can go ahead.
    EXPECT_EQ(outcome(service->verify_local_change_review(id, given)), kChanged);
    EXPECT_TRUE(is_hex_token(token_of(id)));
}

TEST_F(CloudReviewOperations, ACopyChangedSinceTheReviewIsRefreshedAndRefused) {
    const auto id = copy_review();
    const auto first = token_of(id);
    // The copy was already edited when the review was opened. This second edit makes its hash
    // differ from the one stored in the review.
    testing::write_file(edited / "notes.md", "mine, again\n");
    // The presented token is the right one, so the refusal comes from the comparison of hashes.
    // The review is brought up to date in the same call, before the error is returned.
    EXPECT_EQ(outcome(service->verify_local_change_review(id, first)), kChanged);
    auto details = details_of(id);
    EXPECT_EQ(details["localHash"], hash_of(edited));
    EXPECT_EQ(details["diff"]["addedCount"], 1);  // against the revision it is judged by
    // The revision that the copy was made from is kept. The refresh renews only what depends on
    // the copy's present content.
    EXPECT_EQ(details["copiedRevisionHash"], old_hash);
    // The old token stood for the old content. Replacing it keeps a decision made on the earlier
    // view from being applied to the new one.
    const auto renewed = token_of(id);
    EXPECT_NE(renewed, first);
    // The same call again fails at the token step and changes nothing more.
    EXPECT_EQ(outcome(service->verify_local_change_review(id, first)), kChanged);
    EXPECT_EQ(details_of(id), details);
    // The retry with the new token goes ahead.
    EXPECT_EQ(outcome(service->verify_local_change_review(id, renewed)), "ok");

    // Going from a hash to no hash is a change too, so even the current token is refused. The
    // refreshed review has neither a local hash nor a diff, since there is nothing to compare.
    fs::remove_all(edited);
    EXPECT_EQ(outcome(service->verify_local_change_review(id, renewed)), kChanged);
    EXPECT_TRUE(details_of(id)["localHash"].is_null());
    EXPECT_TRUE(details_of(id)["diff"].is_null());
}

TEST_F(CloudReviewOperations, AnUnchangedCopyAnswersWhatTheDecisionBindsTo) {
    const auto id = copy_review();
    // The success value collects what the later decision must still find true: the token, both
    // hashes, the candidate and the expected update state.
    const auto reviewed = service->verify_local_change_review(id, token_of(id));
    ASSERT_TRUE(reviewed) << reviewed.error().message();
    EXPECT_EQ(reviewed->skill_id, "pdf");
    EXPECT_EQ(reviewed->review_token, token_of(id));
    EXPECT_EQ(reviewed->cloud_revision_hash, new_hash);
    // This review was opened without a chosen candidate, so none may appear. The library review
    // further down was given "rev-3" and has to return it.
    EXPECT_EQ(reviewed->candidate_revision_id, std::nullopt);
    EXPECT_EQ(reviewed->local_hash, hash_of(edited));
    EXPECT_FALSE(reviewed->library_copy);
    // The state is the one the public call gives without a pin, so both ways of getting it must
    // agree.
    EXPECT_EQ(reviewed->state, service->expected_update_state("pdf", std::nullopt).value());

    const auto library = library_review(std::nullopt, service::RevisionCandidate{"rev-3", 3});
    const auto of_library = service->verify_local_change_review(library, token_of(library));
    ASSERT_TRUE(of_library) << of_library.error().message();
    EXPECT_TRUE(of_library->library_copy);
    EXPECT_EQ(of_library->candidate_revision_id, "rev-3");
    // For a library review the hash is that of the library copy and not of the edited placement
    // checked above.
    EXPECT_EQ(of_library->local_hash, hash_of(library_copy("pdf")));
}

TEST_F(CloudReviewOperations, MovedCandidatesWithdrawCopyReviews) {
    const auto id = copy_review();  // opened for the new revision
    // The link now points to the old revision with no cloud revision known, so the review's own
    // revision, the new one, is no longer on offer.
    sql("UPDATE cloud_links SET downloaded_hash = '" + old_hash + "', cloud_revision_hash = NULL");
    const auto first = token_of(id);
    EXPECT_EQ(service->invalidate_moved_local_change_candidates(), 1u);
    EXPECT_EQ(details_of(id)["withdrawnFor"], "");
    // Withdrawing changes what the review says, so it needs a new token just like a refresh after
    // an edit.
    EXPECT_NE(token_of(id), first);

    const std::string newer(64, 'e');
    // A cloud revision is known now, and it differs from both the review's revision and the last
    // withdrawal. The review is withdrawn again, this time for the newer hash.
    sql("UPDATE cloud_links SET cloud_revision_hash = '" + newer + "'");
    EXPECT_EQ(service->invalidate_moved_local_change_candidates(), 1u);
    EXPECT_EQ(details_of(id)["withdrawnFor"], newer);
    const auto withdrawn = token_of(id);
    // Running it again with nothing moved must count 0 and keep the token, or every refresh would
    // break a decision in progress.
    EXPECT_EQ(service->invalidate_moved_local_change_candidates(), 0u);
    EXPECT_EQ(token_of(id), withdrawn);

    // The cloud is back at the revision the review was opened for. Lifting the withdrawal counts
    // as one change and removes the mark completely.
    sql("UPDATE cloud_links SET cloud_revision_hash = '" + new_hash + "'");
    EXPECT_EQ(service->invalidate_moved_local_change_candidates(), 1u);
    EXPECT_FALSE(details_of(id).contains("withdrawnFor"));

    // Installed at last: the review describes the installed revision again.
    sql("UPDATE cloud_links SET downloaded_hash = '" + new_hash + "', cloud_revision_hash = '" + newer + "'");
    // Although the cloud already has a newer revision, the downloaded one is the review's own, so
    // there is nothing to withdraw.
    EXPECT_EQ(service->invalidate_moved_local_change_candidates(), 0u);
}

TEST_F(CloudReviewOperations, MovedCandidatesReopenLibraryReviews) {
    // The review holds the old hash while the link is at the new one, but it was opened for a
    // revision picked on purpose. The link's movement does not concern it.
    const auto chosen = library_review(old_hash, service::RevisionCandidate{"rev-1", 1});
    EXPECT_EQ(service->invalidate_moved_local_change_candidates(), 0u);  // bound to a chosen candidate
    // Resolved first, so that the next library review is opened afresh without the chosen
    // candidate.
    ASSERT_TRUE(db().resolve_review(chosen, "t"));

    // The same hash as before, now without a candidate, so the review follows the link and has to
    // move.
    const auto id = library_review(old_hash);
    ASSERT_EQ(details_of(id)["cloudRevisionHash"], old_hash);
    EXPECT_EQ(service->invalidate_moved_local_change_candidates(), 1u);
    // The review is looked up again by its kind, because reopening need not keep the id. It must
    // now name the new revision and the present hash of the library copy.
    const auto reopened = review_of("local_changes", std::nullopt);
    EXPECT_EQ(details_of(reopened)["cloudRevisionHash"], new_hash);
    EXPECT_EQ(details_of(reopened)["localHash"], hash_of(library_copy("pdf")));
    // The reopened review already fits the link, so a second call finds nothing to do.
    EXPECT_EQ(service->invalidate_moved_local_change_candidates(), 0u);

    // A copy that cannot be hashed is reopened unreadable, with the cloud revision not yet downloaded.
    const std::string newer(64, 'e');
    sql("UPDATE cloud_links SET cloud_revision_hash = '" + newer + "'");
    auto database = db();
    // Written straight to the database with only a scope and the old revision, so the call below
    // has a review that no longer fits the link.
    ASSERT_TRUE(database.open_review("local_changes", std::string("pdf"), std::nullopt,
                                     json::Value{{"scope", "library"}, {"cloudRevisionHash", old_hash}},
                                     "t"));
    // With the library copy gone no hash can be computed. The review must still move to the newer
    // revision, with a null local hash and the summary for an unreadable copy, rather than be
    // skipped or end in an error.
    fs::remove_all(library_copy("pdf"));
    EXPECT_EQ(service->invalidate_moved_local_change_candidates(), 1u);
    const auto unreadable = details_of(review_of("local_changes", std::nullopt));
    EXPECT_EQ(unreadable["cloudRevisionHash"], newer);
    EXPECT_TRUE(unreadable["localHash"].is_null());
    EXPECT_EQ(unreadable["summary"], std::string(kUnreadableLibraryCopy));
}

}  // namespace
}  // namespace quenmarrow::reviews
