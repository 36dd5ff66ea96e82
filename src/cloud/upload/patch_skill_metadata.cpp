// The attempt is stored before the PATCH leaves, so a crash after the cloud
// applied it still lets a later pass recognise the cloud's metadata as ours.
#include "cloud/upload/patch_skill_metadata.h"

#include "cloud/upload/idempotency_keys.h"
#include "cloud/upload/metadata_body.h"
#include "cloud/upload/upload_job.h"
#include "cloud/upload/upload_requests.h"
#include "platform/sys/sys.h"
#include "service/quenmarrow_service.h"

namespace quenmarrow::cloud::upload {

namespace {

// Taken from the body rather than the source, so the stored attempt holds the cleaned and cut
// values that were really sent and can be compared with what the cloud later shows.
models::MetadataSnapshot sent_snapshot(const MetadataBody& body) {
    models::MetadataSnapshot snapshot;
    snapshot.title = body.title;
    snapshot.description = body.description;
    snapshot.tags = body.tags;
    snapshot.notes = body.notes;
    snapshot.artwork = body.artwork;
    snapshot.publisher = body.publisher_name;
    snapshot.pack = body.pack_name;
    snapshot.category = body.category;
    return snapshot;
}

}  // namespace

// Builds the body, stores the attempt, sends the PATCH and then acts on the mapped reply: a
// finished outcome is passed on, a divergence goes to diverged_metadata, and a confirmation
// records the cloud's new version.
Result<UploadOutcome> patch_skill_metadata(service::QuenmarrowService& service, const UploadHttp& http,
                                           const catalog::OrganizationCatalog& catalog,
                                           const database::CloudUploadSource& source,
                                           std::string_view organization_id, std::string_view slug,
                                           std::optional<std::int64_t> expected_version) {
    const CloudSkillAddress address{catalog.api_origin, catalog.access_token, organization_id, slug};
    const MetadataBody body = metadata_body(source, expected_version);
    std::string text = metadata_body_text(body);
    // Fixed once before sending; the attempt, the key and the recorded version must all name this
    // same generation.
    const std::int64_t generation = source.cloud_link ? source.cloud_link->metadata_generation : 0;
    // The same condition under which the body carries an expected version; without one no attempt
    // is stored. If storing fails, nothing is sent.
    if (expected_version && *expected_version > 0) {
        models::MetadataAttempt attempt;
        attempt.generation = generation;
        attempt.expected_version = *expected_version;
        attempt.snapshot = sent_snapshot(body);
        // An absent artwork is left out of the JSON altogether, so the flag records whether the
        // cloud was told anything about it.
        attempt.artwork_sent = body.artwork.has_value();
        QM_TRY(service.record_metadata_attempt(source.skill_id, attempt));
    }
    // Hashes the very text that is sent, and so must come before the move below.
    const std::string key = metadata_idempotency_key(source.skill_id, generation, text);
    const auto meaning = map_metadata_reply(send_metadata_push(http, address, key, std::move(text)));
    platform::sys::crash_point("outbox.metadata_reply_mapped");

    if (const auto* outcome = std::get_if<UploadOutcome>(&meaning)) return *outcome;
    if (std::holds_alternative<MetadataDiverged>(meaning)) return diverged_metadata(service, catalog, source);
    // Only the confirmed alternative is left after the two checks above; std::get would throw on
    // another one.
    const auto& confirmed = std::get<MetadataConfirmed>(meaning);
    // A confirmation without a version leaves nothing to record, so the link is not touched.
    if (!confirmed.version) return UploadOutcome::done();
    // Cleared only while the pushed generation is still the link's: a local edit made meanwhile waits.
    const bool cleared =
        QM_TRY(service.record_cloud_metadata_version(source.skill_id, *confirmed.version, generation));
    // If generation 4 was pushed and the link has since moved to 5, nothing is cleared and the
    // outcome is unchanged, not done.
    return cleared ? UploadOutcome::done() : UploadOutcome::unchanged();
}

// A version of 0 or less still sends the PATCH, but with no expected version in the body and no
// stored attempt.
Result<UploadOutcome> push_linked_metadata(service::QuenmarrowService& service, const UploadHttp& http,
                                           const catalog::OrganizationCatalog& catalog,
                                           const database::CloudUploadSource& source,
                                           std::int64_t expected_version) {
    if (!source.cloud_link) return fail("This skill has no cloud link to update");
    const auto& link = *source.cloud_link;
    // The lambda borrows `link` and the arguments by reference, so it has to run before this
    // function returns.
    return upload_job([&] {
        return patch_skill_metadata(service, http, catalog, source, link.organization_id, link.slug,
                                    expected_version);
    });
}

}  // namespace quenmarrow::cloud::upload
