// Only the sync read route takes a query; every other route refuses one, even
// an empty "?". A service that decodes before it routes would read ".%2e" as
// "..", so such segments are refused along with the literal dot segments.
#include "cloud/sync_bridge/routes.h"

#include <algorithm>
#include <array>
#include <span>
#include <string>
#include <vector>

#include "common/ascii.h"

namespace quenmarrow::cloud::sync_bridge {

namespace {

// Plain ASCII ranges, so a byte above 0x7F fails whatever the locale and whether or not char is
// signed.
bool letter_or_digit(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }
bool hex_digit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// Takes 1 to 12 digits as text without converting them, so no number can overflow. "0" and "007"
// pass, while a sign does not.
bool version_segment(std::string_view segment) {
    return !segment.empty() && segment.size() <= 12 &&
           std::all_of(segment.begin(), segment.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Compared exactly, so "Skills" or a percent-encoded spelling is no kind.
bool sync_kind(std::string_view kind) {
    static constexpr std::array<std::string_view, 9> kKinds = {
        "skills",      "revisions",          "metadata-versions", "favorites",        "publishers",
        "packs",       "collection-folders", "collections",       "collection-items"};
    return std::find(kKinds.begin(), kKinds.end(), kind) != kKinds.end();
}

// Case counts here: "get" would match none of the lists, which is why the method has to arrive
// upper-cased.
bool one_of(std::string_view method, std::initializer_list<std::string_view> methods) {
    return std::find(methods.begin(), methods.end(), method) != methods.end();
}

// /v1/organizations/{org}/collections...: the segments after the organization.
bool collection_route(std::string_view method, std::span<const std::string> rest) {
    // Guards the read of rest[0]. Each longer form below is likewise reached only after its length
    // is known, so no index runs past the end.
    if (rest.empty()) return false;
    const std::string_view family = rest[0];
    if (family == "collections") {
        if (rest.size() == 1) return one_of(method, {"GET", "POST"});
        if (!uuid_segment(rest[1])) return false;
        if (rest.size() == 2) return one_of(method, {"GET", "PATCH", "DELETE"});
        // "collections/{uuid}/order" takes PUT alone, while the four-part form names one item with
        // a second UUID and takes PUT or DELETE.
        if (rest.size() == 3) return rest[2] == "order" && method == "PUT";
        if (rest.size() == 4)
            return rest[2] == "items" && uuid_segment(rest[3]) && one_of(method, {"PUT", "DELETE"});
        return false;
    }
    // Folders can be created, changed and deleted, but no route here reads them.
    if (family == "collection-folders") {
        if (rest.size() == 1) return method == "POST";
        return rest.size() == 2 && uuid_segment(rest[1]) && one_of(method, {"PATCH", "DELETE"});
    }
    return false;
}

bool skill_route(std::string_view method, std::span<const std::string> rest) {
    // The length is tested first because both of the first two segments are read. The skill is
    // named by a safe segment and need not be a UUID.
    if (rest.size() < 2 || rest[0] != "skills" || !safe_segment(rest[1])) return false;
    if (rest.size() == 2) return one_of(method, {"GET", "PATCH"});
    if (rest.size() == 3) return rest[2] == "favorite" && method == "PUT";
    // Matches "skills/{skill}/metadata-versions/12/restore" by POST. Four segments match nothing,
    // so a version cannot be addressed without "restore".
    return rest.size() == 5 && rest[2] == "metadata-versions" && version_segment(rest[3]) &&
           rest[4] == "restore" && method == "POST";
}

}  // namespace

// "%" is not among the characters, so an organization with any encoded character never matches a
// collection route.
bool organization_segment(std::string_view segment) {
    return !segment.empty() && segment.size() <= 255 &&
           std::all_of(segment.begin(), segment.end(),
                       [](char c) { return letter_or_digit(c) || c == '_' || c == '-'; });
}

// Checks the layout only: either letter case passes, and the version and variant digits are not
// looked at.
bool uuid_segment(std::string_view segment) {
    if (segment.size() != 36) return false;
    for (std::size_t i = 0; i < segment.size(); ++i) {
        const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
        if (dash ? segment[i] != '-' : !hex_digit(segment[i])) return false;
    }
    return true;
}

bool safe_segment(std::string_view segment) {
    if (segment.empty() || segment.size() > 200) return false;
    const bool characters = std::all_of(segment.begin(), segment.end(), [](char c) {
        return letter_or_digit(c) || c == '-' || c == '.' || c == '_' || c == '~' || c == '%';
    });
    if (!characters) return false;
    // Lower-casing lets one comparison catch both "%2F" and "%2f".
    std::string lowered = common::ascii_lower(segment);
    // Two encoded dots in a row are refused wherever they stand, so "a%2e%2eb" fails. A literal
    // "a..b" passes, since it is not a dot segment.
    if (lowered.find("%2f") != lowered.npos || lowered.find("%2e%2e") != lowered.npos) return false;
    std::string dots;
    // Rebuilds the segment with each encoded dot decoded. For ".%2e" the first byte is copied, the
    // next three become one dot, and the result ".." is refused.
    for (std::size_t i = 0; i < lowered.size(); ++i) {
        // Near the end compare looks at the bytes that are left, so a short tail cannot match or
        // be read past.
        if (lowered.compare(i, 3, "%2e") == 0) {
            dots += '.';
            i += 2;
        } else {
            dots += lowered[i];
        }
    }
    return dots != "." && dots != "..";
}

bool allowed_route(std::string_view method, const platform::url::ParsedHttpUrl& url) {
    const std::vector<std::string>& path = url.segments;
    if (path.size() < 2 || path[0] != "v1") return false;
    // Answered before the query test below, which is what lets the sync route alone carry a query.
    if (path[1] == "sync") return path.size() == 3 && sync_kind(path[2]) && method == "GET";
    if (url.has_query) return false;
    if (path[1] != "organizations" || path.size() < 4) return false;
    // Views the segments after the organization without copying:
    // /v1/organizations/org_1/collections leaves just "collections". The length test above ensures
    // at least one.
    const std::span<const std::string> rest(path.begin() + 3, path.end());
    // The two families name the organization by different rules, so a path that fails the stricter
    // one may still match a skill route.
    if (organization_segment(path[2]) && collection_route(method, rest)) return true;
    return safe_segment(path[2]) && skill_route(method, rest);
}

}  // namespace quenmarrow::cloud::sync_bridge
