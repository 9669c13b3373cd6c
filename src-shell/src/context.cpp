/*
 * Turns the configuration text, permission tables, start page and window icon linked into the
 * executable as byte arrays into a webshell::Context. parse_config reads the JSON with
 * nlohmann::json. Keys fetched with at() are required and throw when missing. The read helpers
 * leave a field at its default when its key is absent, so each WindowConfig starts from its own
 * defaults. generate_context parses the configuration first and then fills in the other parts.
 * Every validation failure surfaces as an exception, which create_context in lib.cpp catches.
 */
#include "context.hpp"

#include <stdexcept>

#include <nlohmann/json.hpp>

#include "acl_tables.hpp"

// Each array is read only together with its paired size, so no terminator is needed; the arrays
// have static storage and outlive every view taken of them.
extern const unsigned char tessaryn_config_json[];
extern const std::size_t tessaryn_config_json_size;
extern const unsigned char tessaryn_index_html[];
extern const std::size_t tessaryn_index_html_size;
extern const unsigned char tessaryn_window_icon[];
extern const std::size_t tessaryn_window_icon_size;

namespace tessaryn {
namespace {

using nlohmann::json;

// Makes a view without copying, which stays valid for the whole run because the arrays underneath
// are never freed.
std::string_view bytes(const unsigned char* data, std::size_t size) {
    return {reinterpret_cast<const char*>(data), size};
}

// Overwrites the field only when the key is present; a present key holding the wrong JSON type
// makes get<T> throw.
template <class T>
void read(const json& object, const char* key, T& field) {
    if (auto it = object.find(key); it != object.end()) field = it->get<T>();
}

// This overload is picked for std::optional fields because it is more specialized. A JSON null
// leaves the optional as it was instead of throwing.
template <class T>
void read(const json& object, const char* key, std::optional<T>& field) {
    if (auto it = object.find(key); it != object.end() && !it->is_null()) field = it->get<T>();
}

webshell::WindowConfig parse_window(const json& w) {
    webshell::WindowConfig c;
    read(w, "label", c.label);
    read(w, "title", c.title);
    read(w, "url", c.url);
    read(w, "width", c.width);
    read(w, "height", c.height);
    read(w, "minWidth", c.min_width);
    read(w, "minHeight", c.min_height);
    read(w, "maxWidth", c.max_width);
    read(w, "maxHeight", c.max_height);
    read(w, "x", c.x);
    read(w, "y", c.y);
    read(w, "center", c.center);
    // Absent means Visible. The comparison is exact, so a spelling such as "overlay" in lower case
    // is rejected by the throw below rather than treated as visible.
    std::string style = "Visible";
    read(w, "titleBarStyle", style);
    if (style != "Visible" && style != "Overlay") throw std::invalid_argument("unknown titleBarStyle " + style);
    c.title_bar_style = style == "Overlay" ? webshell::TitleBarStyle::overlay : webshell::TitleBarStyle::visible;
    read(w, "hiddenTitle", c.hidden_title);
    read(w, "dragDropEnabled", c.drag_drop_enabled);
    // A key-to-field table so that all the boolean flags go through one loop; a key missing from
    // the JSON keeps the WindowConfig default for that flag.
    const std::pair<const char*, bool*> flags[] = {
        {"create", &c.create}, {"visible", &c.visible}, {"focus", &c.focus}, {"focusable", &c.focusable},
        {"resizable", &c.resizable}, {"maximizable", &c.maximizable}, {"minimizable", &c.minimizable},
        {"closable", &c.closable}, {"decorations", &c.decorations}, {"shadow", &c.shadow},
        {"allowLinkPreview", &c.allow_link_preview}, {"fullscreen", &c.fullscreen},
        {"maximized", &c.maximized}, {"transparent", &c.transparent}, {"alwaysOnTop", &c.always_on_top},
        {"alwaysOnBottom", &c.always_on_bottom}, {"visibleOnAllWorkspaces", &c.visible_on_all_workspaces},
        {"contentProtected", &c.content_protected}, {"skipTaskbar", &c.skip_taskbar},
        {"acceptFirstMouse", &c.accept_first_mouse}, {"incognito", &c.incognito},
        {"zoomHotkeysEnabled", &c.zoom_hotkeys_enabled}, {"browserExtensionsEnabled", &c.browser_extensions_enabled},
        {"useHttpsScheme", &c.use_https_scheme}, {"javascriptDisabled", &c.javascript_disabled},
        {"disableInputAccessoryView", &c.disable_input_accessory_view},
    };
    // Each pair is copied, but its pointer still targets c, so the writes land in the returned
    // config.
    for (auto [key, field] : flags) read(w, key, *field);
    return c;
}

}  // namespace

// The validation pattern of the shell plugin's open operation.
constexpr const char* shell_open_pattern = R"(^((mailto:\w+)|(tel:\w+)|(https?://\w+)).+)";

// json::parse throws on malformed text, and at() throws on a missing required key; either
// exception leaves parse_config without a result.
webshell::Config parse_config(std::string_view json_text) {
    auto root = json::parse(json_text);
    webshell::Config c;
    c.product_name = root.at("productName").get<std::string>();
    c.version = root.at("version").get<std::string>();
    // Parsed once here so that later code reads c.semver without parsing again; a failure is
    // reported together with the original text.
    auto semver = webshell::SemVer::parse(c.version);
    if (!semver) throw std::invalid_argument("version is not a semantic version: " + c.version);
    c.semver = *semver;
    c.identifier = root.at("identifier").get<std::string>();
    const auto& package = root.at("package");
    // The package record takes c.version instead of reading a key of its own, so the two versions
    // cannot disagree.
    c.package = {package.at("name").get<std::string>(), c.version, package.at("authors").get<std::string>(),
                 package.at("description").get<std::string>(), package.at("packageName").get<std::string>()};
    const auto& build = root.at("build");
    c.dev_url = build.at("devUrl").get<std::string>();
    if (!c.dev_url.starts_with("http://") && !c.dev_url.starts_with("https://"))
        throw std::invalid_argument("devUrl is not an http URL: " + c.dev_url);
    c.frontend_dist = build.at("frontendDist").get<std::string>();
    // Windows keep the order of the JSON array; an empty array gives an empty list, while a
    // missing one throws.
    for (const auto& window : root.at("app").at("windows")) c.windows.push_back(parse_window(window));
    // csp is optional, but the app.security object that holds it is required.
    read(root.at("app").at("security"), "csp", c.csp);
    c.icons = root.at("bundle").at("icon").get<std::vector<std::string>>();
    c.external_bin = root.at("bundle").at("externalBin").get<std::vector<std::string>>();
    // The pattern is attached whenever a shell section exists, even when that section has no open
    // key.
    if (auto shell = root.at("plugins").find("shell"); shell != root.at("plugins").end()) {
        read(*shell, "open", c.shell_plugin.open);
        c.shell_plugin.open_pattern = shell_open_pattern;
    }
    return c;
}

webshell::Context generate_context() {
    webshell::Context context;
    context.config = parse_config(bytes(tessaryn_config_json, tessaryn_config_json_size));
    context.acl = acl_tables();
    // The start page is served under /index.html with an HTML MIME type.
    context.assets.add("/index.html", {bytes(tessaryn_index_html, tessaryn_index_html_size), "text/html"});
    // The icon bytes are copied into a vector. The check below needs exactly 32 * 32 * 4 = 4096
    // bytes, four bytes per pixel.
    context.default_window_icon = webshell::Icon{
        32, 32, {tessaryn_window_icon, tessaryn_window_icon + tessaryn_window_icon_size}};
    if (context.default_window_icon->rgba.size() != 32 * 32 * 4)
        throw std::invalid_argument("the window icon is not 32x32 RGBA");
#ifdef TESSARYN_DEV
    // Only builds that define TESSARYN_DEV point at devUrl; all other builds keep the Context
    // default.
    context.use_dev_url = true;
#endif
    return context;
}

}  // namespace tessaryn
