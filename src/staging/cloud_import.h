// What the cloud download hands the cloud import preparation: one downloaded
// revision in its staging area, with the catalog metadata that travels with
// it; and the per-skill gate that keeps two installs of one cloud skill apart.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "fsops/content_manifest.h"
#include "models/cloud_import_source.h"

namespace quenmarrow::staging {

inline constexpr std::string_view kCloudVerificationFailed =
    "Cloud skill download failed verification after staging";

struct StagedCloudSkill {
    models::CloudImportSource source;  // with chosenRevision and currentTarget set
    std::string title;
    std::string publisher_name;
    std::optional<std::string> description;
    std::filesystem::path content_path;  // the area's "content" folder
    fsops::ContentManifest manifest;     // its contentHash is the verified tree hash
};

// An installer raises `waiting` before it locks and lowers it once locked, so
// other users of the gate can see that an install is queued.
struct CloudInstallGate {
    std::mutex mutex;
    std::atomic<std::uint64_t> waiting{0};
};

}  // namespace quenmarrow::staging
