// One outbox row: the revision uploaded unless the cloud already holds it,
// then the skill's metadata pushed, each step's reply mapped to the row's
// outcome. The skill is read again from the library when the row is handled.
#pragma once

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

inline constexpr std::string_view kNoCommittedRevision = "This skill has no committed revision";
inline constexpr std::string_view kOrganizationUnavailable = "This cloud organization is not available to this account";
inline constexpr std::string_view kWaitingForConflictReview = "Waiting to review a metadata conflict";
inline constexpr std::string_view kContentHashMoved = "The committed revision no longer matches its content hash";

// Blocking.
Result<UploadOutcome> upload_one(service::QuenmarrowService& service, const UploadHttp& http,
                                 const catalog::OrganizationCatalog& catalog, const database::CloudOutboxRow& row);

}  // namespace quenmarrow::cloud::upload
