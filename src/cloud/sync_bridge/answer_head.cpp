// libcurl hands folded lines, non-token names and chunked trailers to its
// header callback alike; the page's Response would throw on a non-token name,
// so each is dropped here (trailers never reach the head's lines).
#include "cloud/sync_bridge/answer_head.h"

#include <algorithm>
#include <array>

#include "common/ascii.h"

namespace quenmarrow::cloud::sync_bridge {

namespace {

bool visible_value(std::string_view value) {
    return std::all_of(value.begin(), value.end(), [](char c) {
        const auto byte = static_cast<unsigned char>(c);
        return byte == '\t' || (byte >= 0x20 && byte <= 0x7E);
    });
}

std::string_view trimmed(std::string_view value) {
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
    while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.remove_suffix(1);
    return value;
}

}  // namespace

bool returned_header(std::string_view lower_name) {
    static constexpr std::array<std::string_view, 6> kWithheld = {
        "set-cookie", "connection", "keep-alive", "content-length", "content-encoding", "transfer-encoding"};
    return std::find(kWithheld.begin(), kWithheld.end(), lower_name) == kWithheld.end();
}

std::optional<std::vector<models::HeaderPair>> answer_headers(const std::vector<std::string>& lines) {
    std::vector<models::HeaderPair> pairs;
    // Whether the last line gave a pair, which a folded line would then continue.
    bool last_kept = false;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        std::string_view line = lines[i];
        if (line.find('\0') != line.npos) return std::nullopt;
        if (i == 0 && line.starts_with("HTTP/")) continue;
        if (line.starts_with(' ') || line.starts_with('\t')) {
            if (last_kept) pairs.pop_back();
            last_kept = false;
            continue;
        }
        last_kept = false;
        const auto colon = line.find(':');
        if (colon == line.npos) return std::nullopt;
        const std::string_view name = line.substr(0, colon);
        if (name.empty() || !std::all_of(name.begin(), name.end(), common::http_token_char)) continue;
        std::string lowered = common::ascii_lower(name);
        const std::string_view value = trimmed(line.substr(colon + 1));
        if (!returned_header(lowered) || !visible_value(value)) continue;
        pairs.emplace_back(std::move(lowered), std::string(value));
        last_kept = true;
    }
    return pairs;
}

}  // namespace quenmarrow::cloud::sync_bridge
