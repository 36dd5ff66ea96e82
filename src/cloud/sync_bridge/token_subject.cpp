// The payload is read by the JSON layer's buffered parser, which keeps every
// member in order: the last "sub" wins, as a JSON reader keeping the last key
// would have it.
#include "cloud/sync_bridge/token_subject.h"

#include "common/base64url.h"
#include "json/buffered.h"

namespace quenmarrow::cloud::sync_bridge {

namespace {

// C0 controls, DEL and the C1 controls (U+0080 to U+009F, written C2 80 to C2 9F).
bool has_control(std::string_view text) {
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto byte = static_cast<unsigned char>(text[i]);
        if (byte < 0x20 || byte == 0x7F) return true;
        if (byte == 0xC2 && i + 1 < text.size()) {
            const auto next = static_cast<unsigned char>(text[i + 1]);
            if (next >= 0x80 && next <= 0x9F) return true;
        }
    }
    return false;
}

}  // namespace

std::optional<std::string> token_subject(std::string_view token) {
    const auto first = token.find('.');
    if (first == token.npos) return std::nullopt;
    std::string_view payload = token.substr(first + 1);
    payload = payload.substr(0, payload.find('.'));
    while (payload.ends_with('=')) payload.remove_suffix(1);
    if (payload.empty()) return std::nullopt;
    auto bytes = common::base64url_decode(payload);
    if (!bytes) return std::nullopt;
    auto parsed = json::parse_buffered(*bytes);
    if (!parsed || !parsed->is_object()) return std::nullopt;
    const json::Buffered* sub = nullptr;
    for (const auto& member : parsed->members)
        if (member.key == "sub") sub = &member.value;
    if (!sub || !sub->is_string()) return std::nullopt;
    const std::string& subject = sub->text;
    if (subject.empty() || subject.size() > kMaxSubjectBytes || has_control(subject)) return std::nullopt;
    return subject;
}

}  // namespace quenmarrow::cloud::sync_bridge
