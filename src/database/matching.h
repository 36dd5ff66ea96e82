// Matching an unidentified skill: its unmanaged copies, sources and reviews
// move to a cataloged skill, copies that differ from the target's current
// revision become drifted with an external_change review, and the provisional
// row is deleted. One transaction; every refusal leaves the database unchanged.
#pragma once

#include <string_view>

#include "database/library_database.h"

namespace quenmarrow::database {

Result<void> match_unidentified_skill(LibraryDatabase& db, std::string_view source_id, std::string_view target_id,
                                      std::string_view now);

}  // namespace quenmarrow::database
