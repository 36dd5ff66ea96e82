// SwapRecord: one journaled move, kept as a database row (compact) and as a
// file in the journal's "swaps" (pretty). Every key is always written, absent
// texts as null, in the order below.
#pragma once

#include <optional>
#include <string>

#include "fsops/swap_recorder.h"
#include "json/json.h"

namespace quenmarrow::models {

// Holds the state of one move together with its JSON mapping, which serves both reading and
// writing. A fresh record starts in the intent state with its flags false and its optional texts
// absent. The mapping binds each key to a member, so a new member has to be added there too or it
// will not be stored.
struct SwapRecord {
    std::string destination{};
    std::optional<std::string> backup{};
    bool existed = false;
    std::optional<std::string> original{};
    std::optional<std::string> replacement{};
    fsops::SwapState state = fsops::SwapState::intent;
    std::optional<std::string> built{};
    std::optional<std::string> built_hash{};
    std::optional<std::string> set_aside{};
    std::optional<std::string> set_aside_hash{};
    std::optional<std::string> set_aside_reason{};
    std::optional<std::string> kept_artifact{};
    std::optional<std::string> built_identity{};
    std::optional<std::string> set_aside_identity{};
    std::optional<std::string> changed_path{};
    bool changed_review_owed = false;
    bool review_owed = false;
    bool restore = false;
    std::optional<std::string> refused_record{};

    // Memberwise, so records differing only in state are unequal, and an absent text differs from
    // an empty one.
    bool operator==(const SwapRecord&) const = default;
};

constexpr auto json_form(json::Tag<SwapRecord>) {
    using R = SwapRecord;
    // The sequence of fields here sets the order of the written keys. The three defaulted flags
    // may be missing when read and then keep their initial value: a record without "reviewOwed"
    // reads as false. "existed" and "state" are plain fields without that allowance. The closing
    // objects_only refuses the array form, so values are matched by key and not by position.
    return json::record(
               "SwapRecord", json::field("destination", &R::destination), json::field("backup", &R::backup),
               json::field("existed", &R::existed), json::field("original", &R::original),
               json::field("replacement", &R::replacement), json::field("state", &R::state),
               json::field("built", &R::built), json::field("builtHash", &R::built_hash),
               json::field("setAside", &R::set_aside), json::field("setAsideHash", &R::set_aside_hash),
               json::field("setAsideReason", &R::set_aside_reason),
               json::field("keptArtifact", &R::kept_artifact),
               json::field("builtIdentity", &R::built_identity),
               json::field("setAsideIdentity", &R::set_aside_identity),
               json::field("changedPath", &R::changed_path),
               json::defaulted("changedReviewOwed", &R::changed_review_owed),
               json::defaulted("reviewOwed", &R::review_owed), json::defaulted("restore", &R::restore),
               json::field("refusedRecord", &R::refused_record))
        .objects_only();
}

}  // namespace quenmarrow::models
