// get_json: one catalog read and its decoding. The read runs as a blocking
// job; whatever escapes it, and every body that does not decode, is
// Unavailable. The request URLs insert identifiers as they are: organization
// ids are restricted to characters that need no escaping.
#pragma once

#include <chrono>
#include <string>
#include <string_view>
#include <utility>

#include "cloud/blocking_job.h"
#include "cloud/catalog/bodies.h"
#include "cloud/catalog/catalog_http.h"

namespace quenmarrow::cloud::catalog {

inline constexpr std::chrono::milliseconds kCatalogReadTimeout{10'000};

std::string organizations_url(std::string_view origin);
std::string skills_url(std::string_view origin, std::string_view organization_id);
std::string revisions_url(std::string_view origin, std::string_view organization_id,
                          std::string_view skill_segment);

template <class Body>
CatalogResult<Body> get_json(const CatalogHttpHandle& http, std::string_view url,
                             std::string_view access_token) {
    auto bytes = run_blocking_job(
        [http, url = std::string(url), token = std::string(access_token)] {
            return http->get_bearer(url, token, kCatalogReadTimeout);
        },
        CatalogError::Unavailable);
    if (!bytes) return std::unexpected(bytes.error());
    auto body = json::read_text<Body>(*bytes);
    if (!body) return catalog_fail(CatalogError::Unavailable);
    return std::move(*body);
}

}  // namespace quenmarrow::cloud::catalog
