// The fetch bridge's records: SyncFetchRequest (one request of the page, read
// from an object or a positional array; a header is exactly two strings),
// SyncFetchResponse (the cloud's answer as text) and CloudSyncAccount (who is
// signed in and the catalog cache database the page reaches).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "json/json.h"
#include "json/pair_format.h"

namespace quenmarrow::models {

using HeaderPair = std::pair<std::string, std::string>;

struct SyncFetchRequest {
    std::string url;
    std::string method;
    std::vector<HeaderPair> headers;
    std::optional<std::string> body;  // absent and null both mean none
};
constexpr auto json_form(json::Tag<SyncFetchRequest>) {
    return json::record("SyncFetchRequest", json::field("url", &SyncFetchRequest::url),
                        json::field("method", &SyncFetchRequest::method),
                        json::defaulted("headers", &SyncFetchRequest::headers),
                        json::defaulted("body", &SyncFetchRequest::body));
}

struct SyncFetchResponse {
    std::uint16_t status = 0;
    std::vector<HeaderPair> headers;
    std::string body;

    bool operator==(const SyncFetchResponse&) const = default;
};
constexpr auto json_form(json::Tag<SyncFetchResponse>) {
    return json::record("SyncFetchResponse", json::field("status", &SyncFetchResponse::status),
                        json::field("headers", &SyncFetchResponse::headers),
                        json::field("body", &SyncFetchResponse::body));
}

struct CloudSyncAccount {
    std::string server_origin;
    std::string user_id;
    std::string database;

    bool operator==(const CloudSyncAccount&) const = default;
};
constexpr auto json_form(json::Tag<CloudSyncAccount>) {
    return json::record("CloudSyncAccount", json::field("serverOrigin", &CloudSyncAccount::server_origin),
                        json::field("userId", &CloudSyncAccount::user_id),
                        json::field("database", &CloudSyncAccount::database));
}

}  // namespace quenmarrow::models
