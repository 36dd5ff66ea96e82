// Stores one row's outcome in the upload outbox.
#pragma once

#include "cloud/upload/upload_outcome.h"
#include "database/cloud_outbox.h"
#include "error/core_error.h"

namespace quenmarrow::service {
class QuenmarrowService;
}

namespace quenmarrow::cloud::upload {

// Done deletes the row as it was read (kept when its content, place or the
// link's generation moved meanwhile); Unchanged stores nothing; the others set
// their status and message with one more attempt. Service errors come back unchanged.
Result<void> apply_outcome(service::QuenmarrowService& service, const database::CloudOutboxRow& row,
                           const UploadOutcome& outcome);

}  // namespace quenmarrow::cloud::upload
