// Each request decompresses its asset afresh; nothing is cached or written.
// A path that names no asset is answered with the page.
#include "platform/gtk/asset_scheme.h"

#include <string>

#include "assets/embedded_assets.h"
#include "config/app_config.h"

namespace quenmarrow::platform::gtk {

namespace {

void finish_not_found(WebKitURISchemeRequest* request) {
    GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not found");
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
}

void serve(WebKitURISchemeRequest* request, gpointer) {
    std::string path = webkit_uri_scheme_request_get_path(request) ? webkit_uri_scheme_request_get_path(request) : "/";
    const assets::EmbeddedAsset* asset = assets::find_asset(path);
    if (!asset) {
        // Every other path is one of the page's own routes: a reload or a load of
        // an unknown path shows the page, whose router answers it.
        path = "/" + std::string(config::application_config().window.page);
        asset = assets::find_asset(path);
    }
    if (!asset) return finish_not_found(request);
    auto bytes = assets::decompress_asset(*asset);
    if (!bytes) return finish_not_found(request);

    auto* owned = new std::string(std::move(*bytes));
    GInputStream* stream = g_memory_input_stream_new_from_data(owned->data(), static_cast<gssize>(owned->size()),
                                                               nullptr);
    g_object_set_data_full(G_OBJECT(stream), "qm-bytes", owned, [](gpointer data) { delete static_cast<std::string*>(data); });
    WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(owned->size()));
    // WebKit takes this as the bare MIME type: with its "; charset=" parameter
    // left on, a style sheet is not recognised as text/css (nosniff) and stays empty.
    // The parameter goes into the header instead.
    std::string content_type(asset->content_type);
    std::string mime_type = content_type.substr(0, content_type.find(';'));
    webkit_uri_scheme_response_set_content_type(response, mime_type.c_str());
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_append(headers, "Content-Type", content_type.c_str());
    if (content_type.starts_with("text/html")) {
        std::string policy = config::page_content_security_policy(path);
        soup_message_headers_append(headers, "Content-Security-Policy", policy.c_str());
    }
    soup_message_headers_append(headers, "X-Content-Type-Options", "nosniff");
    webkit_uri_scheme_response_set_http_headers(response, headers);
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
    g_object_unref(stream);
}

}  // namespace

void register_asset_scheme(WebKitWebContext* context) {
    const std::string scheme(kScheme);
    webkit_web_context_register_uri_scheme(context, scheme.c_str(), serve, nullptr, nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
    webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
}

bool is_app_uri(const char* uri) {
    if (!uri) return false;
    const std::string prefix = std::string(kScheme) + ":";
    return std::string_view(uri).starts_with(prefix);
}

}  // namespace quenmarrow::platform::gtk
