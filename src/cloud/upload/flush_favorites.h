// The queued favourites of linked skills, pushed in order. A row is removed
// once the cloud took it (or no longer has the skill), and only at the
// generation sent, so a change queued meanwhile is pushed next time.
#pragma once

#include <vector>

#include "cloud/catalog/loading.h"
#include "cloud/upload/upload_http.h"
#include "database/cloud_outbox.h"
#include "error/core_error.h"

namespace quenmarrow::service {
class QuenmarrowService;
}

namespace quenmarrow::cloud::upload {

// Blocking; the first library error ends the flush.
Result<void> flush_favorite_outbox(service::QuenmarrowService& service, const UploadHttp& http,
                                   const catalog::OrganizationCatalog& catalog,
                                   const std::vector<database::FavoriteOutboxRow>& favorites);

}  // namespace quenmarrow::cloud::upload
