// The database records of one journaled transaction and of a staging folder's
// manifest. They are stored and returned as given; their meaning belongs to the
// journaled apply and to recovery.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "error/core_error.h"

namespace quenmarrow::database {

class Statement;

// One row of transaction_anchors, fields in column order.
struct TransactionAnchors {
    std::string plan_id{};
    std::optional<std::string> root_identity{};
    std::optional<std::string> created_identity{};
    std::optional<std::string> head_name{};
    std::optional<std::string> head_identity{};
    bool database_restored = false;
    std::optional<std::string> backup_identity{};
    std::optional<std::string> backup_hash{};
    std::optional<std::string> recovery_journal{};
    std::optional<std::int64_t> started_operations{};
    bool applied = false;
    bool retired = false;
    bool rolling_back = false;
    bool abandoned = false;
    std::optional<std::string> retiring_name{};
    std::optional<std::string> snapshot_resolutions{};

    // Reads the 16 columns by position from the statement's current row.
    static Result<TransactionAnchors> from_row(const Statement& row);

    bool operator==(const TransactionAnchors&) const = default;
};

// One row of transaction_created_entries.
struct CreatedEntry {
    std::string plan_id{};
    std::string relative_path{};  // relative to the transaction folder
    std::string identity{};       // identity token "dev:ino"
    bool is_dir = false;

    bool operator==(const CreatedEntry&) const = default;
};

// One row of transaction_swap_records; record_json is kept unparsed.
struct SwapRecordRow {
    std::string plan_id{};
    std::string record_id{};
    std::string record_json{};
    std::optional<std::string> mirror_identity{};

    bool operator==(const SwapRecordRow&) const = default;
};

// One row of staging_manifests, its manifest kept as stored.
struct StagingManifestRow {
    std::string name{};
    std::string manifest_json{};

    bool operator==(const StagingManifestRow&) const = default;
};

// One member of a staging manifest: [path, identity token, is_dir].
struct StagingManifestEntry {
    std::string path{};  // empty for the staging folder itself
    std::string identity{};
    bool is_dir = false;

    bool operator==(const StagingManifestEntry&) const = default;
};

}  // namespace quenmarrow::database
