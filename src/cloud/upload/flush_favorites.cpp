/*
 * Sends each queued favourite as its own request and drops the row once it is delivered. A push
 * that is not delivered leaves its row queued and the loop goes on, while a library error returns
 * at once with the later rows untouched.
 */
#include "cloud/upload/flush_favorites.h"

#include "cloud/upload/idempotency_keys.h"
#include "cloud/upload/metadata_body.h"
#include "cloud/upload/upload_outcome.h"
#include "cloud/upload/upload_requests.h"
#include "service/quenmarrow_service.h"

namespace quenmarrow::cloud::upload {

Result<void> flush_favorite_outbox(service::QuenmarrowService& service, const UploadHttp& http,
                                   const catalog::OrganizationCatalog& catalog,
                                   const std::vector<database::FavoriteOutboxRow>& favorites) {
    for (const auto& row : favorites) {
        const auto source = QM_TRY(service.cloud_upload_source(row.skill_id));
        // Without a link there is no address to push to, so the row goes whatever its generation.
        if (!source || !source->cloud_link) {
            QM_TRY(service.delete_favorite_outbox(row.skill_id));
            continue;
        }
        const auto& link = *source->cloud_link;
        std::string body = favorite_body_text(row.favorite);
        // The key covers the body, so it has to be computed before the body is moved into the
        // request.
        const auto key = favorite_idempotency_key(row.skill_id, row.generation, row.updated_at, body);
        const CloudSkillAddress address{catalog.api_origin, catalog.access_token, link.organization_id, link.slug};
        if (favorite_delivered(send_favorite_push(http, address, key, std::move(body))))
            QM_TRY(service.delete_favorite_outbox_generation(row.skill_id, row.generation));
    }
    return {};
}

}  // namespace quenmarrow::cloud::upload
