/*
 * Closes the three content-related review kinds of one placement in turn; the first failure ends
 * the loop and is returned to the caller.
 */
#include "service/placement_reviews.h"

namespace quenmarrow::service {

Result<void> resolve_sound_placement_reviews(database::LibraryDatabase& database, std::string_view placement_id,
                                             std::string_view resolved_at) {
    for (const std::string_view kind : {"external_change", "local_changes", "broken_placement"})
        QM_TRY(database.resolve_placement_reviews(placement_id, kind, resolved_at));
    return {};
}

}  // namespace quenmarrow::service
