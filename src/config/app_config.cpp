// The built-in configuration record. Values are constants of this build; the
// window list holds one window and the policy names no loopback origin, so the
// page can reach nothing but its own scheme and the command channel.
#include "config/app_config.h"

#include <array>

namespace quenmarrow::config {
namespace {

constexpr std::array<std::uint8_t, 32 * 32 * 4> kWindowIconPixels = {
#include "config/window_icon_pixels.inc"
};

// Scripts keep the default sources so hashed external modules still load; the
// build-time hash sources are appended after the last space.
constexpr std::string_view kContentSecurityPolicy =
    "default-src 'self' quenmarrow:; connect-src 'self'; img-src 'self' blob: data:; "
    "style-src 'self' 'unsafe-inline'; font-src 'self' data:; base-uri 'none'; form-action 'none'; "
    "object-src 'none'; script-src 'self' quenmarrow: ";

}  // namespace

std::span<const PluginPermission> plugin_permission_table();

const ApplicationConfig& application_config() {
    static const ApplicationConfig config{
        .product_name = "Quenmarrow",
        .version = "0.2.0",
        .identifier = "com.quenmarrow.desktop",
        .window =
            {
                .label = "main",
                .page = "index.html",
                .title = "Quenmarrow",
                .width = 1240,
                .height = 760,
                .min_width = 980,
                .min_height = 620,
            },
        .content_security_policy = kContentSecurityPolicy,
        .updater = {.endpoints = {}, .pubkey = ""},
        .package =
            {
                .name = "Quenmarrow",
                .version = "0.2.0",
                .authors = "Quenmarrow",
                .description = "Quenmarrow local skill library",
                .package_name = "quenmarrow-desktop",
            },
        .default_window_icon = {.width = 32, .height = 32, .rgba = kWindowIconPixels},
        .plugin_permissions = plugin_permission_table(),
    };
    return config;
}

}  // namespace quenmarrow::config
