// The `quenmarrow:` scheme: serves the embedded front-end assets, and the page
// "/index.html" for "/" and every other path that names no asset, with the
// page's content security policy on every page.
// Registered secure and CORS-enabled so module scripts load.
#pragma once

#include <webkit2/webkit2.h>

#include <string_view>

namespace quenmarrow::platform::gtk {

inline constexpr std::string_view kScheme = "quenmarrow";
inline constexpr std::string_view kStartUri = "quenmarrow://localhost/";

void register_asset_scheme(WebKitWebContext* context);
// True when `uri` is on our scheme (the only place the bridge answers).
bool is_app_uri(const char* uri);

}  // namespace quenmarrow::platform::gtk
