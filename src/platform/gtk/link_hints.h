// The page's link hints: preconnect, DNS prefetch, early-hint preconnects and
// prefetch make the network process resolve and connect to page-chosen hosts
// outside the content security policy, so the view turns every one of them off.
#pragma once

#include <webkit2/webkit2.h>

#include <array>
#include <string_view>

namespace quenmarrow::platform::gtk {

inline constexpr std::array<std::string_view, 4> kLinkHintFeatures = {
    "LinkPreconnect", "LinkDNSPrefetch", "LinkPreconnectEarlyHints", "LinkPrefetch"};

// Turns off each of kLinkHintFeatures that this WebKitGTK knows.
void disable_link_hints(WebKitSettings* settings);

}  // namespace quenmarrow::platform::gtk
