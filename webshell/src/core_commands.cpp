/*
 * Registers the shell's built-in bridge commands in four namespaces: app metadata, path
 * manipulation, window queries and actions, and webview information. Every handler is built
 * through add_simple, which turns a function of the app handle and the call into a command that
 * resolves with the JSON that function returns. Path commands work on the text alone, except
 * resolve, which starts from the process's current directory, and resolve_directory, which maps a
 * directory name to a base path. Window and webview commands pass call.window() to the backend
 * held by the app core.
 */
#include "core_commands.hpp"

#include <glib.h>

#include "app_core.hpp"
#include "webshell/dirs.hpp"

#ifndef WEBSHELL_VERSION
// The version that app.shell_version reports when the build defines none.
#define WEBSHELL_VERSION "0.1.0"
#endif

namespace webshell::detail {
namespace {

using nlohmann::json;
namespace fs = std::filesystem;

// Returns the member only when it exists and is a string, so a number or null counts as absent.
std::optional<std::string> text(const json& args, const char* name) {
    auto it = args.find(name);
    if (it == args.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

// Registers a command that answers from its arguments alone; a thrown
// std::exception rejects the call with its text.
void add_simple(CommandRegistry& commands, const char* ns, const char* name,
                std::function<json(const AppHandle&, const Invoke&)> fn) {
    // The call is resolved before the registered handler returns, so none of these commands
    // answers later.
    commands.add(ns, name, [fn = std::move(fn)](const AppHandle& app, std::shared_ptr<Invoke> call) {
        call->resolve(fn(app, *call));
    });
}

// The invalid_argument thrown here rejects the call when "path" is missing or not a string.
std::string require_path(const Invoke& call) {
    auto path = text(call.args(), "path");
    if (!path) throw std::invalid_argument("invalid arguments: expected path");
    return *path;
}

// The user and application directories a page may ask for, by name.
std::optional<fs::path> base_directory(const AppHandle& app, const std::string& name) {
    // Each name maps to one fixed base. The App* forms append the configured identifier to the
    // matching user directory, so with identifier com.example.app and XDG_CONFIG_HOME unset,
    // AppConfig becomes ~/.config/com.example.app. Unknown names and unset directories give
    // nullopt.
    const auto& id = app.config().identifier;
    // g_get_user_special_dir returns null when that user directory is not set up, and that becomes
    // nullopt.
    auto special = [](GUserDirectory which) -> std::optional<fs::path> {
        const char* dir = g_get_user_special_dir(which);
        return dir ? std::optional<fs::path>(dir) : std::nullopt;
    };
    auto under = [&id](std::optional<fs::path> base) { return base ? std::optional(*base / id) : std::nullopt; };
    if (name == "Home") return dirs::home();
    if (name == "Data" || name == "LocalData") return dirs::data();
    if (name == "Cache") return dirs::cache();
    if (name == "Config") return fs::path(g_get_user_config_dir());
    if (name == "Temp") return dirs::temp();
    if (name == "AppData" || name == "AppLocalData") return under(dirs::data());
    if (name == "AppCache") return under(dirs::cache());
    if (name == "AppConfig") return under(fs::path(g_get_user_config_dir()));
    // AppLog is AppData followed by "logs", that is <data dir>/<identifier>/logs.
    if (name == "AppLog") return under(dirs::data()) ? std::optional(*under(dirs::data()) / "logs") : std::nullopt;
    if (name == "Resource") {
        // Resource exists only when the app reports a resource directory.
        auto dir = app.resource_dir();
        return dir ? std::optional(dir.value()) : std::nullopt;
    }
    if (name == "Desktop") return special(G_USER_DIRECTORY_DESKTOP);
    if (name == "Document") return special(G_USER_DIRECTORY_DOCUMENTS);
    if (name == "Download") return special(G_USER_DIRECTORY_DOWNLOAD);
    if (name == "Audio") return special(G_USER_DIRECTORY_MUSIC);
    if (name == "Picture") return special(G_USER_DIRECTORY_PICTURES);
    if (name == "Video") return special(G_USER_DIRECTORY_VIDEOS);
    if (name == "Public") return special(G_USER_DIRECTORY_PUBLIC_SHARE);
    if (name == "Template") return special(G_USER_DIRECTORY_TEMPLATES);
    return std::nullopt;
}

void register_app(CommandRegistry& commands) {
    add_simple(commands, "app", "version", [](const AppHandle& app, const Invoke&) { return app.config().version; });
    add_simple(commands, "app", "name", [](const AppHandle& app, const Invoke&) { return app.config().product_name; });
    add_simple(commands, "app", "identifier", [](const AppHandle& app, const Invoke&) { return app.config().identifier; });
    add_simple(commands, "app", "shell_version", [](const AppHandle&, const Invoke&) { return WEBSHELL_VERSION; });
    add_simple(commands, "app", "bundle_type", [](const AppHandle& app, const Invoke&) -> json {
        // The answer is "deb" when a resource directory exists and null otherwise.
        return app.resource_dir() ? json("deb") : json(nullptr);
    });
}

void register_path(CommandRegistry& commands) {
    add_simple(commands, "path", "basename", [](const AppHandle&, const Invoke& call) -> json {
        // A trailing separator is skipped. For "/a/b/" the file name is empty, so the parent
        // "/a/b" is used and "b" is returned.
        auto path = fs::path(require_path(call));
        auto name = (path.has_filename() ? path : path.parent_path()).filename().string();
        // The optional ext is removed only when the name ends with it. "b.txt" with ext ".txt"
        // gives "b", but with "txt" it gives "b.".
        if (auto ext = text(call.args(), "ext"); ext && name.ends_with(*ext)) name.resize(name.size() - ext->size());
        return name;
    });
    add_simple(commands, "path", "dirname", [](const AppHandle&, const Invoke& call) -> json {
        auto path = fs::path(require_path(call));
        // For "/a/b/" the empty file name is dropped first, so the result is "/a", not "/a/b".
        if (!path.has_filename()) path = path.parent_path();
        // A bare name such as "file" has no parent and is rejected.
        if (!path.has_parent_path()) throw std::invalid_argument("path has no parent");
        return path.parent_path().string();
    });
    add_simple(commands, "path", "extname", [](const AppHandle&, const Invoke& call) -> json {
        // extension() includes the dot, which substr(1) removes, so "a.tar.gz" gives "gz". A
        // dotfile such as ".bashrc" has no extension and is rejected.
        auto ext = fs::path(require_path(call)).extension().string();
        if (ext.empty()) throw std::invalid_argument("path has no extension");
        return ext.substr(1);
    });
    add_simple(commands, "path", "is_absolute", [](const AppHandle&, const Invoke& call) -> json {
        return fs::path(require_path(call)).is_absolute();
    });
    add_simple(commands, "path", "normalize", [](const AppHandle&, const Invoke& call) -> json {
        return fs::path(require_path(call)).lexically_normal().string();
    });
    add_simple(commands, "path", "join", [](const AppHandle&, const Invoke& call) -> json {
        fs::path out;
        // Every element of "paths" must be a string; get<std::string>() throws on any other type,
        // which rejects the call. As with operator/=, an absolute element replaces what came
        // before, so ["a", "/b", "c"] gives "/b/c".
        for (const auto& part : call.args().value("paths", json::array())) out /= part.get<std::string>();
        return out.lexically_normal().string();
    });
    add_simple(commands, "path", "resolve", [](const AppHandle&, const Invoke& call) -> json {
        // Starts from this process's working directory, so ["x", ".."] run from /home/u gives
        // "/home/u/".
        fs::path out = fs::current_path();
        for (const auto& part : call.args().value("paths", json::array())) out /= part.get<std::string>();
        return out.lexically_normal().string();
    });
    add_simple(commands, "path", "resolve_directory", [](const AppHandle& app, const Invoke& call) -> json {
        auto name = text(call.args(), "directory");
        auto base = name ? base_directory(app, *name) : std::nullopt;
        if (!base) throw std::invalid_argument("unknown base directory");
        // An empty or missing path yields the normalised base directory itself.
        auto path = text(call.args(), "path").value_or("");
        return (path.empty() ? *base : *base / path).lexically_normal().string();
    });
}

void register_window(CommandRegistry& commands) {
    // Each listed name becomes a window command that passes the same name to query_window, so the
    // backend decides the shape of each answer.
    for (const char* query : {"inner_position", "inner_size", "outer_position", "outer_size", "scale_factor", "title",
                              "is_maximized", "is_fullscreen", "is_minimized", "is_focused", "is_visible",
                              "is_decorated", "is_resizable", "is_closable", "is_always_on_top", "is_enabled",
                              "is_maximizable", "is_minimizable", "theme"}) {
        add_simple(commands, "window", query, [query](const AppHandle& app, const Invoke& call) {
            // The window is the one named by call.window(), never one given in the arguments.
            return app.core().backend().query_window(call.window(), query);
        });
    }
    add_simple(commands, "window", "get_all_windows", [](const AppHandle& app, const Invoke&) -> json {
        return app.core().window_labels();
    });
    add_simple(commands, "window", "start_dragging", [](const AppHandle& app, const Invoke& call) -> json {
        app.core().backend().start_dragging(call.window());
        return nullptr;
    });
    add_simple(commands, "window", "internal_toggle_maximize", [](const AppHandle& app, const Invoke& call) -> json {
        app.core().backend().toggle_maximize(call.window());
        return nullptr;
    });
}

void register_webview(CommandRegistry& commands) {
    add_simple(commands, "webview", "get_all_webviews", [](const AppHandle& app, const Invoke&) -> json {
        json out = json::array();
        // Each window label is also reported as its webview's label.
        for (const auto& label : app.core().window_labels()) out.push_back({{"windowLabel", label}, {"label", label}});
        return out;
    });
    // The executable has no web inspector: toggling it changes nothing.
    add_simple(commands, "webview", "internal_toggle_devtools", [](const AppHandle&, const Invoke&) -> json {
        return nullptr;
    });
    add_simple(commands, "webview", "webview_position", [](const AppHandle&, const Invoke&) -> json {
        // Always answers the origin, whatever the window.
        return {{"x", 0}, {"y", 0}};
    });
    add_simple(commands, "webview", "webview_size", [](const AppHandle& app, const Invoke& call) -> json {
        // The window's inner size is reported as the webview size.
        return app.core().backend().query_window(call.window(), "inner_size");
    });
}

}  // namespace

void register_core_commands(CommandRegistry& commands) {
    register_app(commands);
    register_path(commands);
    register_window(commands);
    register_webview(commands);
}

}  // namespace webshell::detail
