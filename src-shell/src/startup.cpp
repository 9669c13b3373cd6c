#include "startup.hpp"

#include <signal.h>

#include <glib.h>

#include "data_dir.hpp"
#include "logging.hpp"
#include "nextjs_server.hpp"
#include "orphan.hpp"
#include "ports.hpp"
#include "python_sidecar.hpp"
#include "resources.hpp"
#include "service_state.hpp"

namespace tessaryn {
namespace {

constexpr std::chrono::seconds start_page_grace{5};

// "http://localhost:<port>" as an absolute URL: the parser adds the root path.
std::string local_app_url(std::uint16_t port) {
    std::string text = "http://localhost:" + std::to_string(port);
    GUri* uri = g_uri_parse(text.c_str(), G_URI_FLAGS_SCHEME_NORMALIZE, nullptr);
    if (!uri) return text + "/";
    gchar* url = g_uri_to_string(uri);
    std::string out(url);
    g_free(url);
    g_uri_unref(uri);
    return out;
}

// Ends a start whose web server could not be started. A privacy engine that
// is already running is stopped first, so that it does not outlive the
// application unseen.
webshell::Task<webshell::Error> abandon(std::optional<webshell::ChildProcess>& engine, webshell::Error error) {
    if (auto pid = engine ? engine->id() : std::nullopt) {
        ::kill(-*pid, SIGTERM);
        co_await webshell::sleep_for(std::chrono::milliseconds(500));
        ::kill(-*pid, SIGKILL);
    }
    co_return error;
}

}  // namespace

webshell::Task<webshell::Result<void>> startup(webshell::AppHandle app) {
    auto resources = resource_dir(app);
    auto data = ensure_data_dir();
    if (!data) co_return data.error();
    kill_orphaned_server();

    auto privacy_port = find_available_port();
    if (!privacy_port) co_return privacy_port.error();
    // Progress events are not replayed: let the start page listen before the
    // first phase is announced, but never hold the start up for long.
    if (app.get_window("main")) co_await app.page_listening("main", "startup-error", start_page_grace);

    std::optional<webshell::ChildProcess> engine;
    auto launched = co_await python_sidecar::launch(app, resources, data.value(), privacy_port.value());
    if (launched) {
        lib_log().info("Pseudonymization service started on port {}", privacy_port.value());
        engine = std::move(launched).value();
    } else {
        lib_log().warn("Pseudonymization service failed to start: {}. Continuing without it.",
                       launched.error().message);
    }

    app.emit("startup-status", "Starting server...");
    auto web_port = find_available_port();
    if (!web_port) co_return co_await abandon(engine, web_port.error());
    std::optional<std::string> privacy_url;
    if (engine) privacy_url = "http://127.0.0.1:" + std::to_string(privacy_port.value());
    auto server = co_await start_nextjs_with_pseudo(app, resources, web_port.value(), privacy_url);
    if (!server) co_return co_await abandon(engine, server.error());

    if (auto window = app.get_window("main")) (void)window->navigate(local_app_url(web_port.value()));

    {
        auto state = app.state<ManagedServiceState>().lock();
        state->server_process = std::move(server).value();
        state->pseudo_process = std::move(engine);
        state->server_port = web_port.value();
        state->pseudo_port = state->pseudo_process ? std::optional(privacy_port.value()) : std::nullopt;
    }
    co_return webshell::Result<void>{};
}

webshell::Task<void> startup_task(webshell::AppHandle app) {
    auto done = co_await startup(app);
    if (done) co_return;
    lib_log().error("Startup failed: {}", done.error().message);
    app.emit("startup-error", "Failed to start: " + done.error().message);
}

}  // namespace tessaryn
