// Validation, then GLib's URI parser, then the launcher (by default the
// default handler for the scheme).
#include "platform/url/url_opener.h"

#include <gio/gio.h>

namespace quenmarrow::platform::url {

bool launch_default_handler(const std::string& address) {
    GError* error = nullptr;
    if (!g_app_info_launch_default_for_uri(address.c_str(), nullptr, &error)) {
        g_clear_error(&error);
        return false;
    }
    return true;
}

OpenUrlOutcome open_http_url(std::string_view text, const UrlLauncher& launch) {
    if (!validate_http_url(text)) return OpenUrlOutcome::invalid;
    std::string address(text);
    GError* error = nullptr;
    GUri* parsed = g_uri_parse(address.c_str(), G_URI_FLAGS_NONE, &error);
    if (!parsed) {
        g_clear_error(&error);
        return OpenUrlOutcome::invalid;
    }
    g_uri_unref(parsed);
    return launch(address) ? OpenUrlOutcome::opened : OpenUrlOutcome::not_opened;
}

}  // namespace quenmarrow::platform::url
