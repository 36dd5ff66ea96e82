// The quarantine: "Staging/Quarantine" (0700) holds one folder per kept
// artifact, made new and never reused, with its "payload" and a manifest that
// says where it came from and why. Entries come in by a copy or by an
// identity-bound move; nothing here ever deletes a complete artifact.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "database/library_database.h"
#include "error/core_error.h"
#include "fsops/held_dir.h"
#include "fsops/identity.h"
#include "models/path_snapshot.h"
#include "models/quarantine_manifest.h"

namespace quenmarrow::recovery {

inline constexpr std::string_view kKeepChanged =
    "The folder changed while it was being kept. It stays aside and is kept again later.";
inline constexpr std::string_view kRefusingUnpinned =
    "Refusing to quarantine a path without a pinned identity";

struct QuarantineRequest {
    std::filesystem::path library_root{};
    std::filesystem::path source{};
    std::string original_path{};
    std::string reason{};
    std::optional<std::string> plan_id{};
    std::optional<std::string> operation_id{};
    std::optional<std::string> skill_id{};
    std::optional<std::string> agent_id{};
    // The identity the source must still carry when it is moved.
    std::optional<fsops::PathIdentity> pinned_identity{};
};

struct KeptCopy {
    std::string artifact_id;
    fsops::HeldDir folder;
    std::optional<std::string> content_hash{};
    std::optional<std::string> payload_token{};
    std::optional<std::string> manifest_token{};

    bool still_kept() const;
};

Result<fsops::HeldDir> quarantine_artifact_dir(const std::filesystem::path& library_root,
                                               const std::string& artifact_id);
Result<std::string> write_artifact_manifest(const fsops::HeldDir& artifact,
                                            const models::QuarantineManifest& manifest);
Result<KeptCopy> copy_into_quarantine(const std::filesystem::path& library_root,
                                      const std::filesystem::path& source, const std::string& original_path,
                                      std::string_view reason);
Result<std::string> retain_in_quarantine(const QuarantineRequest& request);
Result<std::string> retain_in_quarantine_as(const QuarantineRequest& request, const std::string& artifact_id);
// Moves a snapshot's copy into quarantine; none when it has no copy any more.
Result<std::optional<std::string>> quarantine_snapshot_backup_conflict(
    const std::filesystem::path& library_root, const models::PathSnapshot& snapshot);
// The entry can be recreated exactly from the stored revision with the hash; for a replaced
// copy that revision must itself be stored.
bool reproducible_from_revision(const std::filesystem::path& library_root, const std::filesystem::path& entry,
                                std::string_view reason, const std::string& hash);
// A read-only database on a verified private copy of the transaction's "database.sqlite".
Result<database::LibraryDatabase> inspect_transaction_backup(const std::filesystem::path& library_root,
                                                             const std::filesystem::path& transaction_folder);

}  // namespace quenmarrow::recovery
