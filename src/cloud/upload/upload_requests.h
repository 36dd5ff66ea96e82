// The three requests of the cloud API that publish: where each goes and how
// long it may take. Identifiers are inserted as they are, without
// percent-encoding; the origin never ends in "/".
#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "cloud/upload/upload_http.h"

namespace quenmarrow::cloud::upload {

inline constexpr std::chrono::milliseconds kRevisionUploadTimeout{120'000};
inline constexpr std::chrono::milliseconds kMetadataPushTimeout{20'000};
inline constexpr std::chrono::milliseconds kFavoritePushTimeout{20'000};

// One cloud skill as the requests address it, with the catalog's origin and token.
struct CloudSkillAddress {
    std::string_view origin;
    std::string_view access_token;
    std::string_view organization_id;
    std::string_view slug;
};

std::string skill_url(const CloudSkillAddress& skill);
std::string revision_upload_url(const CloudSkillAddress& skill);
std::string favorite_url(const CloudSkillAddress& skill);

MaybeReply send_revision_upload(const UploadHttp& http, const CloudSkillAddress& skill,
                                std::string_view idempotency_key, std::string_view expected_revision,
                                std::string bundle);
MaybeReply send_metadata_push(const UploadHttp& http, const CloudSkillAddress& skill,
                              std::string_view idempotency_key, std::string body);
MaybeReply send_favorite_push(const UploadHttp& http, const CloudSkillAddress& skill,
                              std::string_view idempotency_key, std::string body);

}  // namespace quenmarrow::cloud::upload
