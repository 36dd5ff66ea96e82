/*
 * Translates the cloud's replies into what happens to a queued upload: pending when a later try
 * may succeed, failed for a refusal, conflict for a name that is taken. A revision reply goes
 * through map_revision_reply, which has accept_revision check a success body before its ids are
 * used; a metadata reply goes through map_metadata_reply. Both read the error code of a 409
 * themselves and leave the remaining error statuses to status_outcome. Nothing here sends a
 * request or keeps state.
 */
#include "cloud/upload/upload_outcome.h"

#include "cloud/catalog/normalise.h"
#include "json/json.h"

namespace quenmarrow::cloud::upload {

namespace {

std::string with_label(std::string_view before, std::string_view label, std::string_view after) {
    std::string text(before);
    text += label;
    text += after;
    return text;
}

}  // namespace

std::string name_taken_message(std::string_view slug) {
    return with_label("The name \"", slug, "\" is already used by another skill in this cloud organization");
}

// A 409 would reach the last line and come out as failed, so both reply mappers deal with it
// before calling this. A 503 gives pending, a 404 gives failed.
UploadOutcome status_outcome(std::uint16_t status, std::string_view label) {
    if (status == 401) return UploadOutcome::pending("Sign in again to upload");
    if (status == 403) return UploadOutcome::failed("This account cannot add skills to this organization");
    if (status == 408 || status == 429 || (status >= 500 && status <= 599))
        return UploadOutcome::pending(with_label("The cloud ", label, " is temporarily unavailable"));
    if (status == 413) return UploadOutcome::failed("The skill is too large for the cloud library");
    return UploadOutcome::failed(with_label("The cloud rejected the ", label, ""));
}

// An unreadable body gives no code instead of an error. Comparing that with a known code is false,
// so a 409 with a broken body is handled like one with an unknown code.
std::optional<std::string> error_code(std::string_view body) {
    auto read = json::read_text<ErrorBody>(body);
    if (!read) return std::nullopt;
    return std::move(read->error);
}

std::expected<AcceptedRevision, UploadOutcome> accept_revision(std::string_view body,
                                                               std::string_view committed_hash,
                                                               std::string_view organization_id) {
    auto revision = json::read_text<RevisionBody>(body);
    if (!revision) return std::unexpected(UploadOutcome::failed(std::string(kUnreadableRevision)));
    auto hash = catalog::content_hash(revision->content_hash);
    // The hash is normalised before the comparison, and one that cannot be normalised is reported
    // like a different one. This keeps a reply about other content from being recorded as the
    // committed revision.
    if (!hash || *hash != committed_hash)
        return std::unexpected(UploadOutcome::failed(std::string(kHashMismatch)));
    if (!catalog::is_uuid(revision->id) || !catalog::is_uuid(revision->skill_id) ||
        revision->organization_id != organization_id)
        return std::unexpected(UploadOutcome::failed(std::string(kInvalidRevision)));
    AcceptedRevision accepted;
    accepted.revision_id = std::move(revision->id);
    accepted.cloud_skill_id = std::move(revision->skill_id);
    accepted.organization_id = std::move(revision->organization_id);
    accepted.content_hash = std::move(*hash);
    // The version is optional: when it is absent, zero or negative the field stays empty and the
    // revision is still accepted.
    if (revision->version && *revision->version > 0) accepted.version = revision->version;
    return accepted;
}

std::expected<AcceptedRevision, UploadOutcome> map_revision_reply(const MaybeReply& reply,
                                                                  const RevisionUpload& upload) {
    if (!reply) return std::unexpected(UploadOutcome::pending(std::string(kUploadOffline)));
    if (reply->status == 200 || reply->status == 201)
        return accept_revision(reply->body, upload.committed_hash, upload.organization_id);
    if (reply->status != 409) return std::unexpected(status_outcome(reply->status, kUploadLabel));
    // The code for a request still in progress is tested first, because it means waiting whether
    // or not the skill is linked; the later answers depend on the link.
    const auto code = error_code(reply->body);
    if (code == kIdempotencyInProgress)
        return std::unexpected(UploadOutcome::pending(std::string(kUploadInProgress)));
    // Without a link there is nothing of ours to have been deleted: the name is someone else's.
    if (!upload.linked) return std::unexpected(UploadOutcome::conflict(name_taken_message(upload.slug)));
    if (code == kSkillDeletedCode) return std::unexpected(UploadOutcome::failed(std::string(kSkillDeleted)));
    return std::unexpected(UploadOutcome::failed(std::string(kNewerCloudRevision)));
}

MetadataReplyMeaning map_metadata_reply(const MaybeReply& reply) {
    if (!reply) return UploadOutcome::pending(std::string(kMetadataOffline));
    if (reply->status == 200) {
        auto read = json::read_text<MetadataReply>(reply->body);
        // The 200 alone confirms the push. An unreadable body or a version of 0 only leaves the
        // confirmed version empty, while a version of 7 is passed on as 7.
        if (!read || !read->metadata_version || *read->metadata_version <= 0) return MetadataConfirmed{};
        return MetadataConfirmed{read->metadata_version};
    }
    if (reply->status != 409) return status_outcome(reply->status, kMetadataLabel);
    if (error_code(reply->body) == kIdempotencyInProgress)
        return UploadOutcome::pending(std::string(kMetadataInProgress));
    return MetadataDiverged{};
}

// A 404 counts as delivered as well, so such a favourite is not treated as still owed; no reply, a
// 401 or a 500 does not count.
bool favorite_delivered(const MaybeReply& reply) {
    return reply && ((reply->status >= 200 && reply->status <= 299) || reply->status == 404);
}

}  // namespace quenmarrow::cloud::upload
