// The records of a download preparation: one revision to download, the
// catalog metadata staged beside it, and the checks of the requested ids.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "cloud/catalog/loading.h"
#include "cloud/catalog/normalise.h"
#include "error/core_error.h"
#include "models/cloud_import_source.h"

namespace quenmarrow::cloud::download {

struct DownloadRequest {
    catalog::CloudSkill skill;
    catalog::TargetRevision target;
    catalog::CloudOrganization organization;
};

struct CloudSnapshot {
    models::CloudImportSource source;
    std::string title;           // 1 to 120 characters
    std::string publisher_name;  // or "Unknown Publisher"
    std::optional<std::string> description;
};

// 0: the catalog's target; 1: a revision other than the current one; 2: the current one, chosen.
enum RevisionChoice : int { kNoChoice = 0, kChosenRevision = 1, kChosenCurrent = 2 };

inline constexpr std::size_t kMaxRequestedIds = 200;

Result<std::vector<std::string>> requested_ids(const std::vector<std::string>& ids);
Result<CloudSnapshot> cloud_snapshot(const catalog::CloudOrganization& organization,
                                     const catalog::CloudSkill& skill, const std::string& revision_id,
                                     std::optional<std::int64_t> revision_version);

}  // namespace quenmarrow::cloud::download
