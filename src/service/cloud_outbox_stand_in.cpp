// Temporary bodies of the upload queue members, until the publishing branch
// lands its own: enough of the queue for the commands that call it.
#include "database/cloud_links.h"
#include "database/cloud_outbox.h"
#include "database/folder_names.h"
#include "service/quenmarrow_service.h"
#include "service/shared_operations.h"

namespace quenmarrow::service {

// Queues uploads, favourites and metadata pushes for skills, and lists the local cloud links. Both
// queue writers keep their result outside the callback given to the library coordination and
// return it only once that step has succeeded. A metadata push is sent through
// enqueue_cloud_uploads as a single request. Skills that do not qualify are passed over and show
// up as a missing id or a false result.
Result<std::vector<std::string>> QuenmarrowService::enqueue_cloud_uploads(
    const std::vector<UploadRequest>& requests) {
    const auto root = QM_TRY(require_library());
    std::vector<std::string> queued;
    auto body = [&]() -> Result<void> {
        auto db = QM_TRY(database::LibraryDatabase::open(root));
        for (const UploadRequest& request : requests) {
            QM_TRY(validate_identifier(request.skill_id));
            auto source = QM_TRY(database::cloud_upload_source(db, request.skill_id));
            // Without a revision there is no content hash to queue, so the request is skipped and
            // the rest of the list goes on.
            if (!source || !source->current_revision_hash) continue;
            const auto& link = source->cloud_link;
            // A link's slug is kept as it stands; otherwise the title is turned into one, with
            // "skill" standing in when nothing is left of it.
            std::string slug = link ? link->slug : database::slugify(source->title);
            if (slug.empty()) slug = "skill";
            QM_TRY(database::enqueue_cloud_upload(
                db, request.skill_id, *source->current_revision_hash,
                link ? std::optional(link->organization_id) : request.organization_id, slug, now()));
            queued.push_back(request.skill_id);
        }
        return {};
    };
    QM_TRY(with_coordinated_library_mutation(root, body));
    return queued;
}

Result<bool> QuenmarrowService::enqueue_cloud_favorite(std::string_view skill_id, bool favorite) {
    QM_TRY(validate_identifier(skill_id));
    const auto root = QM_TRY(require_library());
    bool queued = false;
    auto body = [&]() -> Result<void> {
        auto db = QM_TRY(database::LibraryDatabase::open(root));
        auto source = QM_TRY(database::cloud_upload_source(db, skill_id));
        // Leaves queued false and ends the step successfully, so an unlinked skill is not reported
        // as a failure.
        if (!source || !source->cloud_link) return {};
        QM_TRY(database::enqueue_favorite(db, skill_id, favorite, now()));
        queued = true;
        return {};
    };
    QM_TRY(with_coordinated_library_mutation(root, body));
    return queued;
}

Result<bool> QuenmarrowService::enqueue_cloud_metadata_push(std::string_view skill_id) {
    QM_TRY(validate_identifier(skill_id));
    const auto root = QM_TRY(require_library());
    const auto db = QM_TRY(database::LibraryDatabase::open(root));
    auto source = QM_TRY(database::cloud_upload_source(db, skill_id));
    if (!source || !source->cloud_link) return false;
    // No organization is given because the link's own is used. A linked skill without a current
    // revision passes the test above but is skipped by the queue, giving an empty list and so
    // false.
    return !QM_TRY(enqueue_cloud_uploads({UploadRequest{std::string(skill_id), std::nullopt}})).empty();
}

Result<std::vector<database::LocalCloudLink>> QuenmarrowService::local_cloud_links() {
    const auto root = QM_TRY(library_root());
    // Without a library the answer is an empty list, not an error.
    if (!root) return std::vector<database::LocalCloudLink>{};
    const auto db = QM_TRY(database::LibraryDatabase::open(*root));
    return database::local_cloud_links(db);
}

}  // namespace quenmarrow::service
