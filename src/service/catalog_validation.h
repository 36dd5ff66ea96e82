// The input rules of the catalog edits: trimmed text lengths counted in
// characters, control characters, list sizes, artwork tokens, notes, and the
// form of publisher and pack ids. They only check; values are stored as given.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "error/core_error.h"
#include "models/catalog.h"

namespace quenmarrow::service {

Result<void> validate_metadata_text(std::string_view label, std::string_view text, std::size_t maximum,
                                    bool required);
Result<void> validate_metadata_list(std::string_view label, const std::vector<std::string>& values);
Result<void> validate_artwork_token(const std::optional<std::string>& token);
Result<void> validate_notes(const std::optional<std::string>& notes);
// 32 hex digits of either case: plain, 8-4-4-4-12, those groups in braces or after "urn:uuid:".
bool is_uuid_form(std::string_view text);
// "{kind} identifier is invalid"; the cloud's fallback publisher id passes as a publisher.
Result<void> validate_catalog_id(std::string_view kind, std::string_view id);

Result<void> validate_publisher_input(const models::PublisherInput& input);
Result<void> validate_pack_input(const models::PackInput& input);
Result<void> validate_reorder_input(std::string_view publisher_id, const std::vector<std::string>& pack_ids);
Result<void> validate_skill_metadata_input(const models::SkillMetadataInput& input);

}  // namespace quenmarrow::service
