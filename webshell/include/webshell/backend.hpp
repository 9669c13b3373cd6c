#pragma once
// What the application core needs of a platform: a main loop, windows with
// web views, and the transport of the IPC bridge. The Linux backend lives in
// src/gtk/; a test backend can stand in for it.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "webshell/assets.hpp"
#include "webshell/config.hpp"
#include "webshell/result.hpp"

namespace webshell {

// Calls from the backend into the application core, all on the main thread.
class BackendHost {
public:
    virtual ~BackendHost() = default;
    // The loop is ready: create the configured windows and run setup.
    virtual void on_ready() = 0;
    // A window was destroyed (closed by the user or by the application).
    virtual void on_window_destroyed(std::string_view label) = 0;
    // The user or the system asked the application to quit (signal, menu).
    virtual void on_quit_requested() = 0;
    // A new document was committed in a window: its page listeners are gone.
    virtual void on_page_committed(std::string_view label) = 0;
    // One bridge message from the top document of a window. `document_url`
    // is the address the bridge's own world saw; `committed_url` is the web
    // view's committed address.
    virtual void on_ipc_message(std::string_view label, std::string_view document_url,
                                std::string_view committed_url, std::string_view message) = 0;
    virtual const AssetTable& assets() const = 0;
};

// A native dialog: a message with one or two buttons, or a file chooser.
struct DialogRequest {
    enum class Kind { message, ask, confirm, open, save };
    Kind kind = Kind::message;
    std::string title;
    std::string message;
    std::string level = "info";  // "info", "warning" or "error"
    std::string ok_label, cancel_label;
    bool directory = false, multiple = false;
    std::string default_path;
    std::vector<std::pair<std::string, std::vector<std::string>>> filters;  // name, extensions
};

class Backend {
public:
    virtual ~Backend() = default;
    void attach(BackendHost* host) { m_host = host; }
    // A script run in every page of every window at document start, after
    // the bridge (plugins use it for their page-side behaviour).
    void add_page_script(std::string script) { m_page_scripts.push_back(std::move(script)); }

    // Runs the main loop on the calling thread until quit(); calls
    // host->on_ready() once when the loop has started.
    virtual void run() = 0;
    virtual void quit() = 0;
    // Runs a function on the main thread; safe from any thread.
    virtual void post(std::function<void()> fn) = 0;

    virtual void create_window(const WindowConfig& config, const std::optional<Icon>& icon,
                               const std::string& start_url) = 0;
    virtual void destroy_window(std::string_view label) = 0;
    virtual Result<void> navigate(std::string_view label, const std::string& url) = 0;
    // Evaluates a script in the page's own world of a window's web view.
    virtual void evaluate(std::string_view label, std::string script) = 0;
    virtual void start_dragging(std::string_view label) = 0;
    virtual void toggle_maximize(std::string_view label) = 0;
    // Shows a dialog over a window; `done` gets true/false for message
    // dialogs, and the chosen path(s) or null for file choosers.
    virtual void show_dialog(std::string_view label, DialogRequest request,
                             std::function<void(nlohmann::json)> done) = 0;
    // Window queries answered as JSON (sizes, positions, states, monitors).
    virtual nlohmann::json query_window(std::string_view label, std::string_view what) = 0;

    // The directory of an installed application's resources, if any.
    virtual std::optional<std::filesystem::path> resource_dir() const = 0;
    // The URL under which the application scheme serves an asset path.
    virtual std::string app_url(std::string_view path) const = 0;
    // True when an address belongs to the application's own scheme.
    virtual bool is_app_url(std::string_view url) const = 0;

protected:
    BackendHost* host() const { return m_host; }
    const std::vector<std::string>& page_scripts() const { return m_page_scripts; }

private:
    BackendHost* m_host = nullptr;
    std::vector<std::string> m_page_scripts;
};

}  // namespace webshell
