// The records that reviewed decisions and cloud downloads hand the library
// service: a candidate revision, the states a preparation was made on, the pin
// a same-content revision records, and the reviewed state a decision is bound
// to. Header-only and free of library code, so src/cloud (which does not link
// the library) takes the very same records.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "error/core_error.h"
#include "database/cloud_links.h"
#include "models/library_state.h"
#include "models/reviews.h"

namespace quenmarrow::database {
class LibraryDatabase;
}

namespace quenmarrow::models {
struct ConfirmReviewedUpdate;
}

namespace quenmarrow::service {

// A cloud revision a decision names: its id and version.
struct RevisionCandidate {
    std::string revision_id;
    std::optional<std::int64_t> version;
    bool operator==(const RevisionCandidate&) const = default;
};

// What recording a same-content cloud revision does to the skill's pin.
enum class PinDecision : int { leave = 0, pin = 1, clear = 2 };

// Local skill id to the state a decision or a download was prepared on.
using ReviewedStates = std::map<std::string, models::LocalUpdateState>;

// The reviewed state a user's decision on a review is bound to. The checks are
// the library's (service/forced_placement.cpp).
struct ForcedPlacement {
    models::LocalUpdateState state;
    std::string review_id;
    std::string placement_id;  // empty for the library copy or an update review
    std::string review_token;
    // The edited copy's tree hash as reviewed.
    std::optional<std::string> expected_local_hash;
    // The revision the review compared against.
    std::optional<std::string> expected_cloud_hash;
    bool library_copy = false;

    // The bound review is open and still carries the bound token.
    Result<void> check_token(const database::LibraryDatabase& database) const;
    // check_token, then the expected cloud hash, when there is one, against `current_hash`.
    Result<void> check(const database::LibraryDatabase& database, std::string_view current_hash) const;
    // The confirm_reviewed_update operation that carries this decision into a plan.
    models::ConfirmReviewedUpdate binding(std::string_view skill_id, std::string_view candidate_hash,
                                          const std::optional<RevisionCandidate>& candidate) const;
};

// What a keep-mine or take-cloud decision on a local_changes review works on.
struct LocalChangeTarget {
    database::LocalCloudLink link;
    std::string review_id;
    models::Placement placement;
};

// A local_changes review as re-checked before a keep-or-take decision is bound to it.
struct ReviewedLocalChange {
    models::LocalUpdateState state;
    std::string skill_id;
    // The token the caller presented.
    std::string review_token;
    std::optional<std::string> cloud_revision_hash;
    std::optional<std::string> candidate_revision_id;
    std::optional<std::string> local_hash;
    // The review has no placement: it is about the library copy.
    bool library_copy = false;
};

// A skill an automatic update was prepared for, with the downloaded hash its
// link had then (none: it had none). The confirmation goes ahead only while
// every such link is unpinned and still has exactly that hash.
struct ExpectedLinkState {
    std::string local_skill_id;
    std::optional<std::string> downloaded_hash;
    bool operator==(const ExpectedLinkState&) const = default;
};

}  // namespace quenmarrow::service
