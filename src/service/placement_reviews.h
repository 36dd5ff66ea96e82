// The reviews of a placed copy that only its content keeps open.
#pragma once

#include <string_view>

#include "database/library_database.h"

namespace quenmarrow::service {

// Resolves the placement's open "external_change", "local_changes" and "broken_placement"
// reviews: for a copy that is the revision again, in the write that records it healthy.
Result<void> resolve_sound_placement_reviews(database::LibraryDatabase& database, std::string_view placement_id,
                                             std::string_view resolved_at);

}  // namespace quenmarrow::service
