#pragma once
// The built-in application configuration and the context handed to the
// builder: configuration, permission tables and embedded assets.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "webshell/acl.hpp"
#include "webshell/assets.hpp"

namespace webshell {

struct SemVer {
    unsigned major = 0, minor = 0, patch = 0;
    static std::optional<SemVer> parse(const std::string& text);
};

enum class TitleBarStyle { visible, overlay };

struct WindowConfig {
    std::string label = "main";
    std::string title;
    std::string url = "index.html";
    double width = 800, height = 600;
    std::optional<double> min_width, min_height, max_width, max_height;
    std::optional<double> x, y;
    bool center = false;
    TitleBarStyle title_bar_style = TitleBarStyle::visible;
    bool hidden_title = false;
    bool drag_drop_enabled = true;
    bool create = true, visible = true, focus = true, focusable = true;
    bool resizable = true, maximizable = true, minimizable = true, closable = true;
    bool decorations = true, shadow = true, allow_link_preview = true;
    bool fullscreen = false, maximized = false, transparent = false;
    bool always_on_top = false, always_on_bottom = false;
    bool visible_on_all_workspaces = false, content_protected = false;
    bool skip_taskbar = false, accept_first_mouse = false, incognito = false;
    bool zoom_hotkeys_enabled = false, browser_extensions_enabled = false;
    bool use_https_scheme = false, javascript_disabled = false;
    bool disable_input_accessory_view = false;
};

struct PackageInfo {
    std::string name, version, authors, description, package_name;
};

struct ShellPluginConfig {
    bool open = false;
    std::string open_pattern;  // targets that may be handed to the desktop
};

struct Config {
    std::string product_name;
    std::string version;
    SemVer semver;
    std::string identifier;
    PackageInfo package;
    std::string dev_url;
    std::string frontend_dist;
    std::vector<WindowConfig> windows;
    std::optional<std::string> csp;
    std::vector<std::string> icons;
    std::vector<std::string> external_bin;
    ShellPluginConfig shell_plugin;
};

struct Icon {
    unsigned width = 0, height = 0;
    std::vector<std::uint8_t> rgba;  // rows top to bottom, 4 bytes a pixel
};

struct Context {
    Config config;
    Acl acl;
    AssetTable assets;
    std::optional<Icon> default_window_icon;
    // Load the configuration's development URL instead of the embedded
    // start page (development builds only).
    bool use_dev_url = false;
};

}  // namespace webshell
