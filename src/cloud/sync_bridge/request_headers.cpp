/*
 * Filters the page's headers through a short list of allowed names, collecting them in a map whose
 * unique, ordered keys settle duplicates and sorting.
 */
#include "cloud/sync_bridge/request_headers.h"

#include <algorithm>
#include <array>
#include <map>
#include <string_view>

#include "common/ascii.h"

namespace quenmarrow::cloud::sync_bridge {

std::vector<models::HeaderPair> forwarded_request_headers(const std::vector<models::HeaderPair>& headers) {
    static constexpr std::array<std::string_view, 4> kForwarded = {"accept", "content-type", "authorization",
                                                                   "idempotency-key"};
    std::map<std::string, std::string> kept;
    for (const auto& [name, value] : headers) {
        std::string lowered = common::ascii_lower(name);
        if (std::find(kForwarded.begin(), kForwarded.end(), lowered) == kForwarded.end()) continue;
        // A line break in a value could start a header of its own. The skip comes before the map
        // is written, so an earlier good value for the same name survives a bad later one.
        if (value.size() > kMaxRequestHeaderValueBytes || value.find_first_of("\r\n") != value.npos) continue;
        kept[std::move(lowered)] = value;
    }
    return {kept.begin(), kept.end()};
}

}  // namespace quenmarrow::cloud::sync_bridge
