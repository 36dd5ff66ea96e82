// The service's side of the upload and favourite queues. Writers of upload
// rows run under the library coordination; the reads and the favourite writer
// open the database directly, each write being one statement.
#include "service/cloud_outbox.h"

#include <algorithm>

#include "database/cloud_outbox.h"
#include "database/folder_names.h"
#include "database/sqlite_transaction.h"
#include "database/skills.h"
#include "service/quenmarrow_service.h"
#include "service/shared_operations.h"

namespace quenmarrow::service {

// Decides which skills can be queued for the cloud and under what name. A skill needs a current
// revision to be queued for upload, and a cloud link to have a favourite or a metadata push
// queued. enqueue_cloud_uploads is the common route: a metadata push is a one-element upload
// request for a linked skill. Names come either from the existing link or from cloud_slug_for,
// whose results meet the same rule that set_cloud_upload_slug applies to names typed by hand.
bool is_valid_cloud_name(std::string_view slug) {
    auto lower_or_digit = [](char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); };
    // The empty test must stay ahead of front(), which has no defined result on an empty view.
    if (slug.empty() || slug.size() > 80 || !lower_or_digit(slug.front())) return false;
    // The ranges cover ASCII only, so capitals, underscores and the bytes of accented letters all
    // fail; "my-skill-2" passes and "My-skill" does not.
    return std::all_of(slug.begin(), slug.end(), [&](char c) { return lower_or_digit(c) || c == '-'; });
}

std::string cloud_slug_for(std::string_view title, std::string_view skill_id) {
    // Each candidate is tested again after slugify, so one that is empty or longer than 80 bytes
    // falls through to the next. The last resort is a fixed valid name, which means the result can
    // be used without another check.
    if (auto slug = database::slugify(title); is_valid_cloud_name(slug)) return slug;
    if (auto slug = database::slugify("skill-" + std::string(skill_id)); is_valid_cloud_name(slug))
        return slug;
    return "skill";
}

Result<std::vector<models::SkillSummary>> QuenmarrowService::unpublished_skills() {
    const auto root = QM_TRY(library_root());
    std::vector<models::SkillSummary> unpublished;
    // Having no library is not an error here; there is simply nothing to publish.
    if (!root) return unpublished;
    const auto db = QM_TRY(database::LibraryDatabase::open(*root));
    // A skill is listed only with a stored revision, no cloud link and no upload status, so one
    // already waiting in the queue is left out.
    for (auto& skill : QM_TRY(database::list_skills(db)))
        if (skill.current_revision_hash && !skill.cloud && skill.upload_status == models::UploadStatus::None)
            unpublished.push_back(std::move(skill));
    return unpublished;
}

Result<std::optional<database::CloudUploadSource>> QuenmarrowService::cloud_upload_source(
    std::string_view skill_id) {
    QM_TRY(validate_identifier(skill_id));
    const auto root = QM_TRY(require_library());
    const auto db = QM_TRY(database::LibraryDatabase::open(root));
    return database::cloud_upload_source(db, skill_id);
}

// Returns the ids that were really queued, in request order. A skill that is unknown or has no
// current revision is passed over without an error, so the result can be shorter than the request
// list.
Result<std::vector<std::string>> QuenmarrowService::enqueue_cloud_uploads(
    const std::vector<UploadRequest>& requests) {
    const auto root = QM_TRY(require_library());
    std::vector<std::string> queued;
    auto queue_all = [&]() -> Result<void> {
        auto db = QM_TRY(database::LibraryDatabase::open(root));
        // One transaction: a commit per row would sync the log once per skill.
        return database::record_each_in_one_transaction(
            db.connection(), requests.size(), [&](std::size_t i) -> Result<void> {
                const auto& request = requests[i];
                QM_TRY(validate_identifier(request.skill_id));
                const auto source = QM_TRY(database::cloud_upload_source(db, request.skill_id));
                if (!source || !source->current_revision_hash) return {};
                // A linked skill stays where the cloud already has it.
                auto organization = request.organization_id;
                std::string slug;
                // For a linked skill both the organization and the slug come from the link, and
                // the organization in the request is ignored; a title changed since the link was
                // made does not change the cloud name.
                if (source->cloud_link) {
                    organization = source->cloud_link->organization_id;
                    slug = source->cloud_link->slug;
                } else {
                    slug = cloud_slug_for(source->title, source->skill_id);
                }
                QM_TRY(database::enqueue_cloud_upload(db, request.skill_id, *source->current_revision_hash,
                                                      organization, slug, now()));
                // Added only after the row is written; if the batch fails, the list is discarded
                // and the caller gets the error.
                queued.push_back(request.skill_id);
                return {};
            });
    };
    QM_TRY(with_coordinated_library_mutation(root, queue_all));
    return queued;
}

Result<void> QuenmarrowService::set_cloud_upload_slug(std::string_view skill_id, std::string_view slug) {
    QM_TRY(validate_identifier(skill_id));
    if (!is_valid_cloud_name(slug))
        return fail("Use lowercase letters, digits and hyphens for the cloud name");
    const auto root = QM_TRY(require_library());
    return with_coordinated_library_mutation(root, [&]() -> Result<void> {
        auto db = QM_TRY(database::LibraryDatabase::open(root));
        // The update reports whether it found a row to change; false becomes an error because the
        // caller asked to rename a particular upload.
        if (!QM_TRY(database::set_cloud_outbox_slug(db, skill_id, slug, now())))
            return fail("This skill has no pending upload");
        return {};
    });
}

// The result says whether the change was queued, not the favourite state: removing a favourite
// from a linked skill also returns true.
Result<bool> QuenmarrowService::enqueue_cloud_favorite(std::string_view skill_id, bool favorite) {
    QM_TRY(validate_identifier(skill_id));
    const auto root = QM_TRY(require_library());
    auto db = QM_TRY(database::LibraryDatabase::open(root));
    const auto source = QM_TRY(database::cloud_upload_source(db, skill_id));
    if (!source || !source->cloud_link) return false;
    QM_TRY(database::enqueue_favorite(db, skill_id, favorite, now()));
    return true;
}

Result<bool> QuenmarrowService::enqueue_cloud_metadata_push(std::string_view skill_id) {
    const auto source = QM_TRY(cloud_upload_source(skill_id));
    if (!source || !source->cloud_link || !source->current_revision_hash) return false;
    // The upload source is read again under the coordination, so the link and revision seen above
    // may have changed by then. The list is therefore what decides the answer: it is empty if the
    // skill was passed over.
    const auto queued = QM_TRY(
        enqueue_cloud_uploads({UploadRequest{std::string(skill_id), source->cloud_link->organization_id}}));
    return !queued.empty();
}

}  // namespace quenmarrow::service
