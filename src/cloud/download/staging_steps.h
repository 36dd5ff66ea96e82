// The staging steps that every cloud download path reuses: one revision into
// its own staging area, a list of them all or nothing, a candidate for an
// update review, the pause of downloads that would rename a skill, and the
// bearer token of a download.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "cloud/cloud_auth.h"
#include "cloud/download/bundle_http.h"
#include "cloud/download/download_request.h"
#include "cloud/download/download_service.h"

namespace quenmarrow::cloud::download {

inline constexpr std::string_view kDownloadTaskFailed = "Cloud skill download task failed";

struct Bearer {
    std::string api_origin;
    std::string access_token;
};

Result<staging::StagedCloudSkill> stage_one(CloudDownloadService& service, const BundleHttp& http,
                                            const Bearer& bearer, const DownloadRequest& request, int choice);
Result<std::vector<staging::StagedCloudSkill>> stage_downloads(CloudDownloadService& service,
                                                               const BundleHttp& http, const Bearer& bearer,
                                                               const std::vector<DownloadRequest>& requests,
                                                               int choice, const ExpectedStates& expected,
                                                               bool skip_installed_check);
// The staging area's own path; its "content" folder holds the verified revision.
Result<std::filesystem::path> stage_candidate(CloudDownloadService& service, const BundleHttp& http,
                                              const Bearer& bearer, const catalog::TargetRevision& revision);

struct PauseOutcome {
    std::vector<staging::StagedCloudSkill> kept;
    std::size_t paused = 0;
};
Result<PauseOutcome> pause_renamed(CloudDownloadService& service,
                                   std::vector<staging::StagedCloudSkill> staged,
                                   const ExpectedStates& expected, bool chosen_revision);

// The service's update plan of `staged`; every area of the list goes when that
// preparation fails or throws, whatever the service left behind.
Result<models::ChangePlan> prepare_update_or_discard(CloudDownloadService& service,
                                                     std::vector<staging::StagedCloudSkill> staged,
                                                     const std::optional<ForcedPlacement>& decision,
                                                     const ExpectedStates& expected);

Result<std::string> access_token_for_download(const CloudAuth& auth);

}  // namespace quenmarrow::cloud::download
