// validate_http_url: byte checks only; parsing is the opener's second gate.
#include "platform/url/http_url.h"

namespace quenmarrow::platform::url {

bool validate_http_url(std::string_view text) {
    if (!text.starts_with("https://") && !text.starts_with("http://")) return false;
    if (text.size() > kMaxHttpUrlBytes) return false;
    for (unsigned char c : text) {
        if (c < 0x20 || c == 0x7F || c == ' ' || c == '@') return false;
    }
    return true;
}

}  // namespace quenmarrow::platform::url
