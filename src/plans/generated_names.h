// The names of the side and scratch entries the program makes in managed
// folders, and the text form of an entry's identity. An entry is treated as
// the program's own only when its name matches one of these exactly; every
// other name is user content.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "common/uuid.h"

namespace quenmarrow::plans {

inline constexpr std::string_view kRetiringPrefix = ".retiring-";
inline constexpr std::string_view kRetainedPrefix = ".retained-";

using common::is_canonical_uuid;

bool is_scratch_tomb_name(std::string_view name);
bool is_private_mkdir_name(std::string_view name);
bool is_staging_replacement_name(std::string_view name);
// "rollback-our-write-{uuid}" directly in "Staging": a link a rollback moved there
// before quarantining it. No swap record names it.
bool is_rollback_write_name(std::string_view name);
// "revision-{uuid}" directly in "Staging": the folder a revision is built in.
bool is_revision_build_name(std::string_view name);
// ".quenmarrow-unlink-{uuid}": a link moved aside before it is removed.
bool is_unlink_scratch_name(std::string_view name);
// ".{owner}.quenmarrow-{kind}-{uuid}" for one of the sibling kinds.
bool is_generated_sibling_name(std::string_view name);
// Whether a swap record may name this entry: beside `destination` when one is
// given, else directly in "Staging".
bool generated_side_name(std::string_view name, std::optional<std::string_view> destination);
// The plan id of ".retiring-{plan}-{uuid}" or ".retained-{plan}-{uuid}".
std::optional<std::string> moved_transaction_plan(std::string_view name, std::string_view prefix);
// (device, inode) of "dev:ino".
std::optional<std::pair<std::uint64_t, std::uint64_t>> parse_identity_token(std::string_view token);

}  // namespace quenmarrow::plans
