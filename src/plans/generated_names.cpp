// Recognition of generated names: exact, case-sensitive byte comparisons.
#include "plans/generated_names.h"

#include <array>
#include <limits>

#include "common/uuid.h"
#include "service/shared_operations.h"

namespace quenmarrow::plans {

namespace {

constexpr std::string_view kMarker = ".quenmarrow-";
constexpr std::string_view kTombMarker = ".quenmarrow-tomb-";
// No kind may contain a dash: is_generated_sibling_name ends the kind at the first dash after the
// marker, so such a kind would never match.
constexpr std::array<std::string_view, 7> kSiblingKinds = {"new",     "undo",    "tomb",       "backup",
                                                           "restore", "discard", "replacement"};

// Everything after the prefix must be one canonical UUID, so any extra text at the end makes the
// name user content.
bool prefixed_uuid(std::string_view name, std::string_view prefix) {
    return name.starts_with(prefix) && is_canonical_uuid(name.substr(prefix.size()));
}

// Accepts one leading plus sign and leading zeros. Empty text, a lone "+", a minus sign, spaces
// and values above 64 bits give none.
std::optional<std::uint64_t> parse_decimal(std::string_view text) {
    if (text.starts_with('+')) text.remove_prefix(1);
    if (text.empty()) return std::nullopt;
    std::uint64_t value = 0;
    constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        auto digit = static_cast<std::uint64_t>(c - '0');
        // Tests before multiplying, so the value never wraps. With 1844674407370955161 read so
        // far, a next digit 5 gives exactly the maximum and passes, while 6 lowers the limit to
        // 1844674407370955160 and is refused.
        if (value > (kMax - digit) / 10) return std::nullopt;
        value = value * 10 + digit;
    }
    return value;
}

}  // namespace

bool is_scratch_tomb_name(std::string_view name) { return prefixed_uuid(name, ".quenmarrow-tomb-"); }

bool is_private_mkdir_name(std::string_view name) { return prefixed_uuid(name, ".quenmarrow-mkdir-"); }

bool is_staging_replacement_name(std::string_view name) { return prefixed_uuid(name, "replacement-"); }

bool is_rollback_write_name(std::string_view name) { return prefixed_uuid(name, "rollback-our-write-"); }

bool is_revision_build_name(std::string_view name) { return prefixed_uuid(name, "revision-"); }

bool is_unlink_scratch_name(std::string_view name) { return prefixed_uuid(name, ".quenmarrow-unlink-"); }

// For ".notes.quenmarrow-undo-{uuid}" the owner is "notes" and the kind "undo". The last marker is
// used, so an owner may itself contain the marker; an empty owner is refused.
bool is_generated_sibling_name(std::string_view name) {
    if (!name.starts_with('.')) return false;
    std::string_view rest = name.substr(1);
    auto split = rest.rfind(kMarker);
    if (split == std::string_view::npos || split == 0) return false;
    std::string_view tail = rest.substr(split + kMarker.size());
    auto dash = tail.find('-');
    if (dash == std::string_view::npos) return false;
    std::string_view kind = tail.substr(0, dash);
    bool listed = false;
    for (auto each : kSiblingKinds) listed = listed || kind == each;
    return listed && is_canonical_uuid(tail.substr(dash + 1));
}

// A side entry may have been moved to a tomb, which wraps its name once more. Each wrapping is
// peeled off and the inner name judged by the same rules: "replacement-{uuid}" wrapped as
// ".replacement-{uuid}.quenmarrow-tomb-{uuid}" is still accepted in staging. The inner name is
// always shorter, so the recursion ends.
bool generated_side_name(std::string_view name, std::optional<std::string_view> destination) {
    if (name.starts_with('.')) {
        std::string_view rest = name.substr(1);
        auto split = rest.rfind(kTombMarker);
        if (split != std::string_view::npos) {
            std::string_view before = rest.substr(0, split);
            if (!before.empty() && is_canonical_uuid(rest.substr(split + kTombMarker.size())))
                return generated_side_name(before, destination);
        }
    }
    // The prefix ties the name to this destination and the sibling check covers the kind and the
    // UUID. Both are needed, or a side entry of a neighbouring destination would pass.
    if (destination) {
        std::string owner_prefix = "." + std::string(*destination) + std::string(kMarker);
        return name.starts_with(owner_prefix) && is_generated_sibling_name(name);
    }
    return is_staging_replacement_name(name) || prefixed_uuid(name, "backup-") ||
           is_revision_build_name(name) || is_scratch_tomb_name(name);
}

// The UUID is cut from the end because a plan id may contain dashes. In ".retiring-p-1-{uuid}", 50
// bytes long, the UUID starts at 14, the dash is at 13 and the plan text is "p-1". The length
// check keeps these subtractions from wrapping. Both known prefixes are 10 bytes long, and any
// other length is refused.
std::optional<std::string> moved_transaction_plan(std::string_view name, std::string_view prefix) {
    constexpr std::size_t kUuidLength = 36;
    if (prefix.size() != 10 || !name.starts_with(prefix) || name.size() < prefix.size() + 1 + kUuidLength)
        return std::nullopt;
    std::string_view uuid = name.substr(name.size() - kUuidLength);
    std::size_t dash = name.size() - kUuidLength - 1;
    if (name[dash] != '-' || !common::parse_uuid_text(uuid)) return std::nullopt;
    std::string plan(name.substr(prefix.size(), dash - prefix.size()));
    if (!service::validate_identifier(plan)) return std::nullopt;
    return plan;
}

// "12:34" gives 12 and 34. The split is at the first colon, so a second one ends up in the inode
// part and makes it fail.
std::optional<std::pair<std::uint64_t, std::uint64_t>> parse_identity_token(std::string_view token) {
    auto colon = token.find(':');
    if (colon == std::string_view::npos) return std::nullopt;
    auto dev = parse_decimal(token.substr(0, colon));
    auto ino = parse_decimal(token.substr(colon + 1));
    if (!dev || !ino) return std::nullopt;
    return std::pair{*dev, *ino};
}

}  // namespace quenmarrow::plans
