// The steps run in a fixed order and the first that decides gives the row's
// outcome. A revision the cloud already holds is never sent again; an
// accepted one is recorded on the link before the metadata push.
#include "cloud/upload/upload_one.h"

#include "cloud/catalog/normalise.h"
#include "cloud/upload/bundle_writer.h"
#include "cloud/upload/catalog_lookup.h"
#include "cloud/upload/idempotency_keys.h"
#include "cloud/upload/patch_skill_metadata.h"
#include "cloud/upload/upload_requests.h"
#include "common/time_text.h"
#include "platform/sys/sys.h"
#include "service/quenmarrow_service.h"

namespace quenmarrow::cloud::upload {

namespace {

struct Placed {
    const catalog::OrganizationSkills* organization = nullptr;
    std::string slug;
};

const catalog::OrganizationSkills* chosen_organization(const catalog::OrganizationCatalog& catalog,
                                                       const database::CloudUploadSource& source,
                                                       const database::CloudOutboxRow& row) {
    if (source.cloud_link) return organization_in(catalog, source.cloud_link->organization_id);
    if (row.organization_id) return organization_in(catalog, *row.organization_id);
    return first_personal_organization(catalog);
}

std::string members_message(std::string_view organization_name) {
    return "Members of " + std::string(organization_name) + " can download skills but not publish them";
}

database::FinishedUpload finished_upload(const database::CloudUploadSource& source, const Placed& placed,
                                         std::string cloud_skill_id, std::string revision_id,
                                         std::optional<std::int64_t> version) {
    const auto& organization = placed.organization->organization;
    database::FinishedUpload record;
    record.skill_id = source.skill_id;
    record.organization_id = organization.id;
    record.organization_name = organization.name;
    record.team_organization = organization.kind == models::OrganizationKind::Team;
    record.cloud_skill_id = std::move(cloud_skill_id);
    record.slug = placed.slug;
    record.cloud_revision_id = std::move(revision_id);
    record.content_hash = *source.current_revision_hash;
    record.cloud_revision_version = version;
    record.time = common::now_rfc3339();
    if (source.cloud_link) {
        record.began_downloaded_hash = source.cloud_link->downloaded_hash;
        record.began_pinned_revision_id = source.cloud_link->pinned_revision_id;
    }
    return record;
}

// The metadata step; `waiting`: no revision was uploaded, so an open conflict
// review keeps the row pending rather than finishing it.
Result<UploadOutcome> metadata_step(service::QuenmarrowService& service, const UploadHttp& http,
                                    const catalog::OrganizationCatalog& catalog,
                                    const database::CloudUploadSource& source, const Placed& placed, bool waiting) {
    if (QM_TRY(service.metadata_conflict_open(source.skill_id)))
        return waiting ? UploadOutcome::pending(std::string(kWaitingForConflictReview)) : UploadOutcome::done();
    // The cloud confirmed this metadata already (a pass that ended before it
    // removed the row, or a decided conflict): sending it again would only
    // raise the cloud's version.
    const auto& link = source.cloud_link;
    if (waiting && link && !link->metadata_dirty && link->cloud_metadata_version) return UploadOutcome::done();
    std::optional<std::int64_t> expected;
    if (link) expected = link->cloud_metadata_version;
    return patch_skill_metadata(service, http, catalog, source, placed.organization->organization.id, placed.slug,
                                expected);
}

// A committed revision that is the link's cloud revision, downloaded from
// elsewhere: recorded again from the catalog when the catalog offers it.
Result<void> record_again_from_catalog(service::QuenmarrowService& service, const database::CloudUploadSource& source,
                                       const Placed& placed) {
    const auto& link = *source.cloud_link;
    const auto* skill = skill_with_id(*placed.organization, link.cloud_skill_id);
    if (!skill) return {};
    const auto target = catalog::target_revision_for_device(*skill);
    if (!target || target->content_hash != *source.current_revision_hash || link.cloud_revision_id != target->id)
        return {};
    return service.record_cloud_upload(finished_upload(source, placed, link.cloud_skill_id, target->id, target->version));
}

// A first upload whose reply was lost made the cloud skill already: it holds
// exactly this content, and the same key gets the stored reply back. Anyone
// else's skill under the name still answers the POST with a name conflict.
bool holds_revision(const catalog::CloudSkill& skill, std::string_view committed) {
    const auto target = catalog::target_revision_for_device(skill);
    return target && target->content_hash == committed;
}

}  // namespace

Result<UploadOutcome> upload_one(service::QuenmarrowService& service, const UploadHttp& http,
                                 const catalog::OrganizationCatalog& catalog, const database::CloudOutboxRow& row) {
    const auto read = QM_TRY(service.cloud_upload_source(row.skill_id));
    // Deleting a skill deletes its row too.
    if (!read) return UploadOutcome::done();
    const auto& source = *read;
    if (!source.current_revision_hash) return UploadOutcome::failed(std::string(kNoCommittedRevision));
    const std::string& committed = *source.current_revision_hash;

    Placed placed;
    placed.organization = chosen_organization(catalog, source, row);
    if (!placed.organization) return UploadOutcome::failed(std::string(kOrganizationUnavailable));
    const auto& organization = placed.organization->organization;
    if (organization.role == models::OrganizationRole::Member)
        return UploadOutcome::failed(members_message(organization.name));
    const auto& link = source.cloud_link;
    placed.slug = link ? link->slug : row.slug;

    if (link) {
        const bool in_cloud = committed == link->cloud_revision_hash || committed == link->downloaded_hash;
        if (committed == link->cloud_revision_hash && committed != link->downloaded_hash)
            QM_TRY(record_again_from_catalog(service, source, placed));
        if (in_cloud) return metadata_step(service, http, catalog, source, placed, true);
    }

    const auto* named = skill_with_slug(*placed.organization, placed.slug);
    if (named && (link ? named->id != link->cloud_skill_id : !holds_revision(*named, committed)))
        return UploadOutcome::conflict(name_taken_message(placed.slug));
    const std::string expected = link && link->cloud_revision_id ? *link->cloud_revision_id : std::string("none");

    const auto folder = QM_TRY(service.verified_revision_content(committed));
    auto bundle = QM_TRY(pack_bundle(folder));
    if (bundle.content_hash != committed) return UploadOutcome::failed(std::string(kContentHashMoved));

    const CloudSkillAddress address{catalog.api_origin, catalog.access_token, organization.id, placed.slug};
    const auto reply = send_revision_upload(http, address, revision_idempotency_key(row.id, committed), expected,
                                            std::move(bundle.bytes));
    auto accepted = map_revision_reply(reply, {placed.slug, committed, organization.id, link.has_value()});
    platform::sys::crash_point("outbox.revision_reply_mapped");
    if (!accepted) return accepted.error();
    QM_TRY(service.record_cloud_upload(finished_upload(source, placed, std::move(accepted->cloud_skill_id),
                                                       std::move(accepted->revision_id), accepted->version)));
    platform::sys::crash_point("outbox.upload_recorded");
    return metadata_step(service, http, catalog, source, placed, false);
}

}  // namespace quenmarrow::cloud::upload
