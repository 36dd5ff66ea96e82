// The application's built-in configuration: identity, the one window, the
// content security policy of the page, updater settings, package information,
// the default window icon and the plugin commands that the page may call.
// Everything is a compile-time constant; nothing is read from a file at run time.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace quenmarrow::config {

struct WindowConfig {
    std::string_view label;  // "main"
    std::string_view page;   // "index.html", served at "/index.html"
    std::string_view title;
    int width = 0;
    int height = 0;
    int min_width = 0;
    int min_height = 0;
    // No maximum size and no initial position: the window manager places it.
};

struct PackageInfo {
    std::string_view name;
    std::string_view version;
    std::string_view authors;
    std::string_view description;
    std::string_view package_name;
};

struct UpdaterConfig {
    std::span<const std::string_view> endpoints;  // empty: the commands bring their own
    std::string_view pubkey;                      // empty
};

struct WindowIcon {
    int width = 0;
    int height = 0;
    std::span<const std::uint8_t> rgba;  // width * height * 4 bytes, row-major
};

// One granted plugin command: "plugin:{plugin}|{command}" for the windows whose
// label matches window_pattern, in the local context, with no scope.
struct PluginPermission {
    std::string_view key;
    std::string_view window_pattern;
};

struct ApplicationConfig {
    std::string_view product_name;
    std::string_view version;
    std::string_view identifier;
    WindowConfig window;                    // the window list holds exactly this one
    std::string_view content_security_policy;  // without the build-time script hashes
    UpdaterConfig updater;
    PackageInfo package;
    WindowIcon default_window_icon;
    std::span<const PluginPermission> plugin_permissions;
};

const ApplicationConfig& application_config();

// True when the page in the window `window_label` may call the plugin command `key`.
bool is_plugin_command_permitted(std::string_view key, std::string_view window_label);

// The policy header for a served page: the built-in policy followed by the hash
// sources of every script module and of that page's inline scripts.
std::string page_content_security_policy(std::string_view page_path);

}  // namespace quenmarrow::config
