// What a reply to an upload or a metadata push means for its outbox row: the
// UploadOutcome, the statuses every request shares, the JSON replies, and the
// acceptance of an uploaded revision. Pure: no service, no database, no
// network, so the fuzz target compiles it alone.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include "cloud/catalog/bodies.h"
#include "cloud/upload/upload_http.h"

namespace quenmarrow::cloud::upload {

struct UploadOutcome {
    enum class Kind {
        Done,       // the row's work is finished
        Unchanged,  // nothing is stored; the row stays as it is
        Conflict,   // the row waits for the user
        Failed,     // a retrying pass takes it again
        Pending,    // the next pass takes it again
    };
    Kind kind = Kind::Done;
    std::string message;  // empty for Done and Unchanged

    static UploadOutcome done() { return {Kind::Done, {}}; }
    static UploadOutcome unchanged() { return {Kind::Unchanged, {}}; }
    static UploadOutcome conflict(std::string message) { return {Kind::Conflict, std::move(message)}; }
    static UploadOutcome failed(std::string message) { return {Kind::Failed, std::move(message)}; }
    static UploadOutcome pending(std::string message) { return {Kind::Pending, std::move(message)}; }

    bool operator==(const UploadOutcome&) const = default;
};

inline constexpr std::string_view kUploadLabel = "upload";
inline constexpr std::string_view kMetadataLabel = "metadata update";

inline constexpr std::string_view kUploadOffline = "Offline: the upload could not reach the cloud";
inline constexpr std::string_view kUploadInProgress = "The cloud is still processing this upload";
inline constexpr std::string_view kSkillDeleted = "This skill was deleted from the cloud library";
inline constexpr std::string_view kNewerCloudRevision =
    "The cloud has a newer revision of this skill. Update it before uploading local changes";
inline constexpr std::string_view kUnreadableRevision =
    "The cloud answered the upload with an unreadable revision";
inline constexpr std::string_view kHashMismatch =
    "The cloud stored different content than this computer committed (hash mismatch)";
inline constexpr std::string_view kInvalidRevision = "The cloud answered the upload with an invalid revision";
inline constexpr std::string_view kMetadataOffline = "Offline: the skill details could not reach the cloud";
inline constexpr std::string_view kMetadataInProgress = "The cloud is still applying the skill details";

// Error codes of a 409 body, compared as exact bytes.
inline constexpr std::string_view kIdempotencyInProgress = "idempotency_in_progress";
inline constexpr std::string_view kSkillDeletedCode = "skill_deleted";

// The conflict of a first upload whose cloud name another skill holds.
std::string name_taken_message(std::string_view slug);

// The statuses every request maps alike; `label` is kUploadLabel or kMetadataLabel.
UploadOutcome status_outcome(std::uint16_t status, std::string_view label);

// The replies, read from objects only: unknown keys are skipped, a listed key
// given twice or of another type makes the body unreadable.
using RevisionBody = catalog::RevisionBody;
struct ErrorBody {
    std::optional<std::string> error;
};
constexpr auto json_form(json::Tag<ErrorBody>) {
    return json::record("ErrorBody", json::field("error", &ErrorBody::error)).objects_only();
}
struct MetadataReply {
    std::optional<std::int64_t> metadata_version;
};
constexpr auto json_form(json::Tag<MetadataReply>) {
    return json::record("MetadataReply", json::field("metadataVersion", &MetadataReply::metadata_version))
        .objects_only();
}

// The "error" code of a 409 body; none when unreadable, missing or null.
std::optional<std::string> error_code(std::string_view body);

struct AcceptedRevision {
    std::string revision_id;     // "id", as sent
    std::string cloud_skill_id;  // "skillId", as sent
    std::string organization_id;
    std::string content_hash;             // lower case, the committed hash
    std::optional<std::int64_t> version;  // only above 0

    bool operator==(const AcceptedRevision&) const = default;
};

// The body of a 200 or 201 to a revision upload, checked in order: readable,
// the committed hash, two UUIDs and exactly the organization uploaded to.
std::expected<AcceptedRevision, UploadOutcome> accept_revision(std::string_view body,
                                                               std::string_view committed_hash,
                                                               std::string_view organization_id);

struct RevisionUpload {
    std::string_view slug;
    std::string_view committed_hash;  // lower case
    std::string_view organization_id;
    bool linked = false;  // the skill has a cloud link
};
std::expected<AcceptedRevision, UploadOutcome> map_revision_reply(const MaybeReply& reply,
                                                                  const RevisionUpload& upload);

// A 200: the version the cloud confirmed, none unless readable and above 0.
struct MetadataConfirmed {
    std::optional<std::int64_t> version;

    bool operator==(const MetadataConfirmed&) const = default;
};
// A 409 other than "idempotency_in_progress": the cloud metadata moved on.
struct MetadataDiverged {
    bool operator==(const MetadataDiverged&) const = default;
};
using MetadataReplyMeaning = std::variant<MetadataConfirmed, MetadataDiverged, UploadOutcome>;
MetadataReplyMeaning map_metadata_reply(const MaybeReply& reply);

// Whether a favourite push was taken (2xx) or its skill is gone (404), so the
// queued favourite is removed; anything else keeps it queued.
bool favorite_delivered(const MaybeReply& reply);

}  // namespace quenmarrow::cloud::upload
