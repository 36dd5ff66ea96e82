// Validation, then GLib's URI parser, then the default handler for the scheme.
#include "platform/url/url_opener.h"

#include <gio/gio.h>

#include <string>

namespace quenmarrow::platform::url {

OpenUrlOutcome open_http_url(std::string_view text) {
    if (!validate_http_url(text)) return OpenUrlOutcome::invalid;
    std::string address(text);
    GError* error = nullptr;
    GUri* parsed = g_uri_parse(address.c_str(), G_URI_FLAGS_NONE, &error);
    if (!parsed) {
        g_clear_error(&error);
        return OpenUrlOutcome::invalid;
    }
    g_uri_unref(parsed);
    if (!g_app_info_launch_default_for_uri(address.c_str(), nullptr, &error)) {
        g_clear_error(&error);
        return OpenUrlOutcome::not_opened;
    }
    return OpenUrlOutcome::opened;
}

}  // namespace quenmarrow::platform::url
