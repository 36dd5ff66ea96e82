// Review items and their tokens. Reviews are identified by (kind, skill,
// placement) or, when keyed, by the text member "key" of their details. A token
// kind keeps its "reviewToken" while the rest of the details stays equal (JSON
// value equality, so key order does not matter) and gets a fresh UUID otherwise.
#include <algorithm>
#include <array>

#include "common/uuid.h"
#include "database/library_database.h"
#include "json/json.h"

namespace quenmarrow::database {

namespace {

// Kinds whose details open_review stamps with a token. Other kinds are stored exactly as given.
constexpr std::array<std::string_view, 3> kTokenKinds{"update_review", "local_changes", "external_change"};
constexpr std::string_view kTokenKey = "reviewToken";

bool is_token_kind(std::string_view kind) {
    return std::find(kTokenKinds.begin(), kTokenKinds.end(), kind) != kTokenKinds.end();
}

// Takes its argument by value, so the erase works on a copy and the caller's details keep their
// token. Both callers' values have already been checked to be objects.
json::Value without_token(json::Value details) {
    details.erase(std::string(kTokenKey));
    return details;
}

// The stored token when the stored details equal the new ones apart from it.
std::optional<json::Value> kept_token(const std::optional<std::string>& stored_text, const json::Value& details) {
    // Each early return here means that no token can be kept, and open_review then makes a new
    // one. That covers a first review, stored text that doesn't parse or isn't an object, and
    // stored details without a token.
    if (!stored_text) return std::nullopt;
    auto stored = json::parse_value(*stored_text);
    if (!stored || !stored->is_object()) return std::nullopt;
    auto token = stored->find(kTokenKey);
    if (token == stored->end()) return std::nullopt;
    if (without_token(*stored) != without_token(details)) return std::nullopt;
    return *token;
}

// Token statements: a review that is open and has valid JSON details.
constexpr std::string_view kEnsureToken =
    "UPDATE review_items SET details_json = json_set(details_json, '$.reviewToken', lower(hex(randomblob(16)))) "
    "WHERE id = ?1 AND status = 'open' AND CASE WHEN json_valid(details_json) "
    "THEN COALESCE(json_extract(details_json, '$.reviewToken'), '') = '' ELSE 0 END";
// Unlike kEnsureToken, this also replaces a token that is already set. The new value is 16 random
// bytes as 32 lowercase hex digits, without the hyphens of a UUID. The json_valid test keeps
// json_set from raising an error on malformed details.
constexpr std::string_view kRotateToken =
    "UPDATE review_items SET details_json = json_set(details_json, '$.reviewToken', lower(hex(randomblob(16)))) "
    "WHERE id = ?1 AND status = 'open' AND json_valid(details_json)";

}  // namespace

// Gives a token just when the member is a string; details that aren't an object, or a token of
// another JSON type, read as no token.
std::optional<std::string> review_token(const json::Value& details) {
    if (!details.is_object()) return std::nullopt;
    auto token = details.find(kTokenKey);
    if (token == details.end() || !token->is_string()) return std::nullopt;
    return token->get<std::string>();
}

// Keeps one open review per kind, skill and placement: it looks for an open one, settles the
// token, then updates that row or inserts a new one. created_at is used for the insert alone, so a
// refreshed review keeps its original time and its place in list_reviews.
Result<void> LibraryDatabase::open_review(std::string_view kind, const std::optional<std::string>& skill_id,
                                          const std::optional<std::string>& placement_id,
                                          const json::Value& details, std::string_view created_at) {
    std::optional<std::string> found_id;
    std::optional<std::string> found_details;
    {
        // IS instead of = lets an absent skill or placement match a stored NULL. With =, such a
        // review would never be found and each call would insert another.
        Statement lookup = QM_TRY(connection_.prepare(
            "SELECT id, details_json FROM review_items WHERE kind = ?1 AND skill_id IS ?2 AND placement_id IS ?3 "
            "AND status = 'open' LIMIT 1"));
        QM_TRY(lookup.bind_all(kind, skill_id, placement_id));
        if (QM_TRY(lookup.step())) {
            found_id = QM_TRY(lookup.text(0));
            found_details = QM_TRY(lookup.text(1));
        }
    }
    json::Value stored = details;
    // Overwrites any token the caller put into details. If the stored details are {"a":1} plus
    // token t, new details {"a":1} keep t, while {"a":2} get a fresh UUID.
    if (is_token_kind(kind) && stored.is_object()) {
        auto token = kept_token(found_details, details);
        stored[std::string(kTokenKey)] = token ? *token : json::Value(common::new_uuid_v4());
    }
    const std::string stored_text = QM_TRY(json::write_compact(stored));
    if (found_id) {
        QM_TRY(connection_.execute("UPDATE review_items SET details_json = ?2 WHERE id = ?1", *found_id,
                                   stored_text));
        return {};
    }
    QM_TRY(connection_.execute(
        "INSERT INTO review_items (id, kind, skill_id, placement_id, details_json, status, created_at) "
        "VALUES (?1, ?2, ?3, ?4, ?5, 'open', ?6)",
        common::new_uuid_v4(), kind, skill_id, placement_id, stored_text, created_at));
    return {};
}

// Matches by kind and key alone. skill_id is used when inserting but is neither compared nor
// updated, so an existing review keeps the skill it was opened with.
Result<void> LibraryDatabase::open_keyed_review(std::string_view kind, const std::optional<std::string>& skill_id,
                                                std::string_view key, const json::Value& details,
                                                std::string_view created_at) {
    json::Value stored = details;
    // Writes the key into the details, replacing a member of that name, because the search below
    // finds the review again by it.
    if (stored.is_object()) stored["key"] = std::string(key);
    const std::string stored_text = QM_TRY(json::write_compact(stored));
    // list_reviews returns open reviews, newest first, so the newest match is refreshed. A
    // resolved review with the same key isn't reopened; a new row is inserted.
    for (const auto& review : QM_TRY(list_reviews())) {
        if (review.kind != kind || !review.details.is_object()) continue;
        auto member = review.details.find("key");
        // The key must be a JSON string: a stored number 7 doesn't match the key "7".
        if (member == review.details.end() || !member->is_string() || member->get<std::string>() != key) continue;
        QM_TRY(connection_.execute("UPDATE review_items SET details_json = ?2 WHERE id = ?1", review.id,
                                   stored_text));
        return {};
    }
    QM_TRY(connection_.execute(
        "INSERT INTO review_items (id, kind, skill_id, placement_id, details_json, status, created_at) "
        "VALUES (?1, ?2, ?3, NULL, ?4, 'open', ?5)",
        common::new_uuid_v4(), kind, skill_id, stored_text, created_at));
    return {};
}

Result<std::vector<models::ReviewItem>> LibraryDatabase::list_reviews() const {
    Statement statement = QM_TRY(connection_.prepare(
        "SELECT id, kind, skill_id, placement_id, details_json, status, created_at FROM review_items "
        "WHERE status = 'open' ORDER BY created_at DESC"));
    std::vector<models::ReviewItem> reviews;
    while (QM_TRY(statement.step())) {
        models::ReviewItem review;
        review.id = QM_TRY(statement.text(0));
        review.kind = QM_TRY(statement.text(1));
        review.skill_id = QM_TRY(statement.optional_text(2));
        review.placement_id = QM_TRY(statement.optional_text(3));
        auto details = json::parse_value(QM_TRY(statement.text(4)));
        // One open review with malformed details fails the whole list, and so also get_review,
        // open_keyed_review and resolve_library_local_changes, which are built on it.
        if (!details) return fail(statement.conversion_error(4, details.error().text()));
        review.details = std::move(*details);
        review.status = QM_TRY(statement.text(5));
        review.created_at = QM_TRY(statement.text(6));
        reviews.push_back(std::move(review));
    }
    return reviews;
}

// Searches the open reviews, so a resolved id gives the same empty result as an unknown one.
Result<std::optional<models::ReviewItem>> LibraryDatabase::get_review(std::string_view review_id) const {
    for (auto& review : QM_TRY(list_reviews()))
        if (review.id == review_id) return std::optional(std::move(review));
    return std::optional<models::ReviewItem>();
}

// Returns the stored text unparsed, so it also works for details that list_reviews would reject
// and keeps their exact bytes for the caller.
Result<std::optional<std::string>> LibraryDatabase::review_details_text(std::string_view review_id) const {
    Statement statement =
        QM_TRY(connection_.prepare("SELECT details_json FROM review_items WHERE id = ?1 AND status = 'open'"));
    QM_TRY(statement.bind_all(review_id));
    if (!QM_TRY(statement.step())) return std::optional<std::string>();
    return std::optional(QM_TRY(statement.text(0)));
}

// Has no status condition: resolving a review again overwrites its resolved_at, and an unknown id
// succeeds without a change.
Result<void> LibraryDatabase::resolve_review(std::string_view review_id, std::string_view resolved_at) {
    QM_TRY(connection_.execute("UPDATE review_items SET status = 'resolved', resolved_at = ?2 WHERE id = ?1",
                               review_id, resolved_at));
    return {};
}

// Limited to open rows, so reviews resolved earlier keep their time.
Result<void> LibraryDatabase::resolve_placement_reviews(std::string_view placement_id, std::string_view kind,
                                                        std::string_view resolved_at) {
    QM_TRY(connection_.execute("UPDATE review_items SET status = 'resolved', resolved_at = ?3 "
                               "WHERE placement_id = ?1 AND kind = ?2 AND status = 'open'",
                               placement_id, kind, resolved_at));
    return {};
}

// A missing chosenRevision extracts as NULL, which COALESCE turns into 0, so an ordinary review is
// resolved. Without it the comparison would yield NULL and leave those reviews open.
Result<void> LibraryDatabase::resolve_update_reviews(std::string_view skill_id, std::string_view kind,
                                                     std::string_view resolved_at) {
    // A review the user pinned to a chosen revision (member true, read as 1) stays open.
    QM_TRY(connection_.execute(
        "UPDATE review_items SET status = 'resolved', resolved_at = ?3 WHERE skill_id = ?1 AND kind = ?2 "
        "AND status = 'open' AND COALESCE(json_extract(details_json, '$.chosenRevision'), 0) <> 1",
        skill_id, kind, resolved_at));
    return {};
}

// Closes a skill's local_changes reviews that belong to no placement; those with a placement are
// skipped. Which of the rest are closed depends on the candidate revision in their details and on
// review_ids.
Result<void> LibraryDatabase::resolve_library_local_changes(std::string_view skill_id,
                                                            const std::optional<std::string>& candidate_revision_id,
                                                            const std::vector<std::string>& review_ids,
                                                            std::string_view resolved_at) {
    for (const auto& review : QM_TRY(list_reviews())) {
        if (review.kind != "local_changes" || review.skill_id != skill_id || review.placement_id) continue;
        std::optional<std::string> recorded;
        if (review.details.is_object()) {
            auto member = review.details.find("candidateRevisionId");
            if (member != review.details.end() && member->is_string()) recorded = member->get<std::string>();
        }
        // A review recorded for r1 counts as another candidate when the current one is r2 or there
        // is none, and it then stays open unless its id is in review_ids. A review with no
        // recorded candidate is always closed here.
        bool other_candidate = recorded && (!candidate_revision_id || *recorded != *candidate_revision_id);
        if (other_candidate &&
            std::find(review_ids.begin(), review_ids.end(), review.id) == review_ids.end())
            continue;
        QM_TRY(resolve_review(review.id, resolved_at));
    }
    return {};
}

// Has no status filter, so resolved reviews count as well. The prefix a_b matches the key a_b/c
// but not axb/c, and an empty prefix matches any text key.
Result<bool> LibraryDatabase::has_review_key_prefix(std::string_view kind, std::string_view prefix) const {
    // substr/length on a bound prefix, never LIKE: '_' and '%' in paths are not wildcards.
    // Only a text key counts: substr would otherwise run on a number's digits.
    Statement statement = QM_TRY(connection_.prepare(
        "SELECT EXISTS (SELECT 1 FROM review_items WHERE kind = ?1 "
        "AND json_type(details_json, '$.key') = 'text' "
        "AND substr(json_extract(details_json, '$.key'), 1, length(?2)) = ?2)"));
    QM_TRY(statement.bind_all(kind, prefix));
    QM_TRY(statement.step());
    return QM_TRY(statement.integer(0)) != 0;
}

// Counts open reviews alone, so the answer turns false once the last one is resolved. EXISTS
// yields a row in either case, which is why the result of step() isn't tested for one.
Result<bool> LibraryDatabase::metadata_conflict_open(std::string_view skill_id, std::string_view kind) const {
    Statement statement = QM_TRY(connection_.prepare(
        "SELECT EXISTS (SELECT 1 FROM review_items WHERE skill_id = ?1 AND kind = ?2 AND status = 'open')"));
    QM_TRY(statement.bind_all(skill_id, kind));
    QM_TRY(statement.step());
    return QM_TRY(statement.integer(0)) != 0;
}

// True means that a token was written just now. False isn't an error: it covers a review that
// already has a token, is resolved, has invalid JSON or doesn't exist. The CASE in the statement
// tests json_valid first, since json_extract raises an error on malformed text.
Result<bool> LibraryDatabase::ensure_review_token(std::string_view review_id) {
    return QM_TRY(connection_.execute(kEnsureToken, review_id)) == 1;
}

// Succeeds even when no row matched, so a caller can't tell from the result whether the token
// changed.
Result<void> LibraryDatabase::rotate_review_token(std::string_view review_id) {
    QM_TRY(connection_.execute(kRotateToken, review_id));
    return {};
}

}  // namespace quenmarrow::database
