/*
 * Builds a skill's address from its origin, organization and slug, then passes each request to the
 * caller's UploadHttp with the access token, the idempotency key and a fixed time limit. The
 * revision and favourite addresses extend skill_url, so a change there moves all three requests.
 * Replies go back uninterpreted, and nothing is retried or remembered here.
 */
#include "cloud/upload/upload_requests.h"

#include <utility>

namespace quenmarrow::cloud::upload {

// Organization "o1" and slug "s1" give the origin followed by "/v1/organizations/o1/skills/s1".
std::string skill_url(const CloudSkillAddress& skill) {
    std::string url(skill.origin);
    url += "/v1/organizations/";
    url += skill.organization_id;
    url += "/skills/";
    url += skill.slug;
    return url;
}

std::string revision_upload_url(const CloudSkillAddress& skill) { return skill_url(skill) + "/revisions"; }

std::string favorite_url(const CloudSkillAddress& skill) { return skill_url(skill) + "/favorite"; }

MaybeReply send_revision_upload(const UploadHttp& http, const CloudSkillAddress& skill,
                                std::string_view idempotency_key, std::string_view expected_revision,
                                std::string bundle) {
    // The bundle is moved on, not copied, so a caller that may send it again keeps its own copy.
    return http.post_revision(revision_upload_url(skill), skill.access_token, idempotency_key,
                              expected_revision, std::move(bundle), kRevisionUploadTimeout);
}

MaybeReply send_metadata_push(const UploadHttp& http, const CloudSkillAddress& skill,
                              std::string_view idempotency_key, std::string body) {
    return http.patch_json(skill_url(skill), skill.access_token, idempotency_key, std::move(body),
                           kMetadataPushTimeout);
}

MaybeReply send_favorite_push(const UploadHttp& http, const CloudSkillAddress& skill,
                              std::string_view idempotency_key, std::string body) {
    return http.put_json(favorite_url(skill), skill.access_token, idempotency_key, std::move(body),
                         kFavoritePushTimeout);
}

}  // namespace quenmarrow::cloud::upload
