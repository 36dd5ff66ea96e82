// The record files of a transaction folder that carry JSON objects: the
// recovery journal and the applied marker. Both keys are required, other keys
// are ignored and a repeated key is refused.
#pragma once

#include <string>
#include <vector>

#include "json/json.h"
#include "models/path_snapshot.h"

namespace quenmarrow::models {

struct RecoveryJournal {
    std::string plan_id{};
    std::vector<PathSnapshot> snapshots{};

    bool operator==(const RecoveryJournal&) const = default;
};

constexpr auto json_form(json::Tag<RecoveryJournal>) {
    return json::record("RecoveryJournal", json::field("planId", &RecoveryJournal::plan_id),
                        json::field("snapshots", &RecoveryJournal::snapshots))
        .objects_only();
}

struct AppliedMarker {
    std::string plan_id{};
    std::string applied_at{};

    bool operator==(const AppliedMarker&) const = default;
};

constexpr auto json_form(json::Tag<AppliedMarker>) {
    return json::record("AppliedMarker", json::field("planId", &AppliedMarker::plan_id),
                        json::field("appliedAt", &AppliedMarker::applied_at))
        .objects_only();
}

// "started.json": one JSON number, the count of started operations.
Result<std::uint64_t> read_started_count(std::string_view text);

}  // namespace quenmarrow::models
