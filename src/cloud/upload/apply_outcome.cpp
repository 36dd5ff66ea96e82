/*
 * Turns one upload result into at most one outbox call: a conditional delete when done, nothing
 * when unchanged, otherwise an update whose status text comes from row_status.
 */
#include "cloud/upload/apply_outcome.h"

#include "service/quenmarrow_service.h"

namespace quenmarrow::cloud::upload {

namespace {

std::string_view row_status(UploadOutcome::Kind kind) {
    switch (kind) {
        case UploadOutcome::Kind::Conflict:
            return "conflict";
        case UploadOutcome::Kind::Failed:
            return "failed";
        // apply_outcome gets here only with Pending, since Done and Unchanged return without
        // asking for a status.
        default:
            return "pending";
    }
}

}  // namespace

Result<void> apply_outcome(service::QuenmarrowService& service, const database::CloudOutboxRow& row,
                           const UploadOutcome& outcome) {
    switch (outcome.kind) {
        case UploadOutcome::Kind::Done:
            // The row as read: a revision confirmed during the upload re-armed it, and must survive.
            return service.delete_cloud_outbox_if_generation(row);
        case UploadOutcome::Kind::Unchanged:
            return {};
        case UploadOutcome::Kind::Conflict:
        case UploadOutcome::Kind::Failed:
        case UploadOutcome::Kind::Pending:
            return service.update_cloud_outbox(row.id, row_status(outcome.kind), outcome.message, 1);
    }
    // A kind that no case names stores nothing and counts as success.
    return {};
}

}  // namespace quenmarrow::cloud::upload
