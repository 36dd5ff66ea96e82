// The constants come from the build (QM_UPDATE_ENDPOINT, QM_UPDATE_PUBLIC_KEY);
// only a test build can replace them, in-process.
#include "shell/updater/release_config.h"

#include <algorithm>

#include "platform/bookmarks/bookmark_text.h"
#include "platform/update/minisign.h"
#include "platform/update/package_address.h"
#include "platform/update/update_limits.h"

namespace quenmarrow::updater {

namespace {

// Read by position: entry 0 is the endpoint and entry 1 the public key, so the included list must
// keep that order.
constexpr std::string_view kCompiled[] = {
#include "shell/update_constants.inc"
};

constexpr std::string_view kCommentPrefix = "untrusted comment:";

// The result is a view into the caller's text, so that text must outlive it. Text of whitespace
// alone gives an empty view, which from_constants reads as a constant that was not set.
std::string_view trimmed(std::string_view text) {
    constexpr std::string_view space = " \t\n\r\v\f";
    auto first = text.find_first_not_of(space);
    if (first == text.npos) return {};
    return text.substr(first, text.find_last_not_of(space) - first + 1);
}

// The standard Base64 alphabet and its padding sign, compared by range so that the locale plays no
// part.
bool key_line_char(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' ||
           c == '/' || c == '=';
}

}  // namespace

Result<ReleaseConfig> ReleaseConfig::compiled() {
#ifdef QM_TEST_BUILD
    // Each setting falls back to its compiled value on its own, so a test may replace the endpoint
    // and keep the key.
    if (auto settings = platform::update::test_update_settings())
        return from_constants(settings->endpoint.value_or(std::string(kCompiled[0])),
                              settings->public_key.value_or(std::string(kCompiled[1])));
#endif
    return from_constants(kCompiled[0], kCompiled[1]);
}

Result<ReleaseConfig> ReleaseConfig::from_constants(std::string_view endpoint_text,
                                                    std::string_view key_text) {
    endpoint_text = trimmed(endpoint_text);
    key_text = trimmed(key_text);
    // One missing constant is enough to turn updates off. This comes before the format checks, so
    // such a build reports that it has no updates, not that its endpoint is invalid.
    if (endpoint_text.empty() || key_text.empty()) return fail(std::string(kUpdatesUnavailableInBuild));
    auto endpoint = platform::update::parse_absolute_url(endpoint_text);
    if (!endpoint) return fail("The compiled updater endpoint is invalid.");
    if (endpoint->scheme != "https") return fail("The compiled updater endpoint must use HTTPS.");
    if (endpoint->has_user || endpoint->has_password)
        return fail("The compiled updater endpoint must not contain credentials.");

    auto lines = platform::update::minisign_lines(key_text);
    bool valid = lines.size() >= 2 && lines[0].starts_with(kCommentPrefix) && lines[1].size() >= 50 &&
                 lines[1].starts_with("RW") && std::all_of(lines[1].begin(), lines[1].end(), key_line_char);
    if (!valid) return fail("The compiled updater public key is invalid.");
    // Rebuilt from the first two lines alone, so further lines in the constant never reach the
    // encoded value and both lines end in LF.
    std::string value = std::string(lines[0]) + "\n" + std::string(lines[1]) + "\n";
    return ReleaseConfig{endpoint->url, platform::bookmarks::encode_bookmark_text(
                                            platform::bookmarks::BookmarkData(value.begin(), value.end()))};
}

}  // namespace quenmarrow::updater
