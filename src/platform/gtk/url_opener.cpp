// Validation, then GLib's URI parser, then the default handler for the scheme.
#include "platform/gtk/url_opener.h"

#include <gio/gio.h>

#include <string>

namespace quenmarrow::platform::gtk {

url::OpenUrlOutcome open_http_url(std::string_view text) {
    if (!url::validate_http_url(text)) return url::OpenUrlOutcome::invalid;
    std::string address(text);
    GError* error = nullptr;
    // The parse is only a second check: its result is dropped and the handler gets the text as it
    // came in, not a rebuilt form.
    GUri* parsed = g_uri_parse(address.c_str(), G_URI_FLAGS_NONE, &error);
    if (!parsed) {
        g_clear_error(&error);
        return url::OpenUrlOutcome::invalid;
    }
    g_uri_unref(parsed);
    // A successful parse left error null, as GLib requires before it is passed again.
    if (!g_app_info_launch_default_for_uri(address.c_str(), nullptr, &error)) {
        g_clear_error(&error);
        return url::OpenUrlOutcome::not_opened;
    }
    return url::OpenUrlOutcome::opened;
}

}  // namespace quenmarrow::platform::gtk
