// One metadata push of a skill: the attempt stored before sending, the PATCH,
// and what its reply means (a confirmed version recorded, or the conflict
// procedure when the cloud's metadata moved on).
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "cloud/catalog/loading.h"
#include "cloud/upload/upload_http.h"
#include "cloud/upload/upload_outcome.h"
#include "database/cloud_outbox.h"
#include "error/core_error.h"

namespace quenmarrow::service {
class QuenmarrowService;
}

namespace quenmarrow::cloud::upload {

inline constexpr std::string_view kMetadataChangedAgain =
    "The cloud metadata changed again. Review the newer version before keeping yours.";
inline constexpr std::string_view kOwnEarlierSave =
    "The cloud holds an earlier save from this computer; sending the newer one next";

// Blocking. The generation pushed is the source's link generation (0 without a link).
Result<UploadOutcome> patch_skill_metadata(service::QuenmarrowService& service, const UploadHttp& http,
                                           const catalog::OrganizationCatalog& catalog,
                                           const database::CloudUploadSource& source,
                                           std::string_view organization_id, std::string_view slug,
                                           std::optional<std::int64_t> expected_version);

// The push of a linked skill to its link's organization and slug, as one job:
// whatever escapes it is "Cloud upload task failed".
Result<UploadOutcome> push_linked_metadata(service::QuenmarrowService& service, const UploadHttp& http,
                                           const catalog::OrganizationCatalog& catalog,
                                           const database::CloudUploadSource& source,
                                           std::int64_t expected_version);

// A 409 to a metadata push other than "idempotency_in_progress": the cloud
// holds an earlier save of ours (adopted, Pending), or a conflict review is
// opened where the catalog shows the cloud's side; always Conflict otherwise.
Result<UploadOutcome> diverged_metadata(service::QuenmarrowService& service,
                                        const catalog::OrganizationCatalog& catalog,
                                        const database::CloudUploadSource& source);

}  // namespace quenmarrow::cloud::upload
