/*
 * Starts the local web server. It checks that the script and the Bun executable exist, ensures the
 * data directory, builds the child's environment, spawns it, records its pid and polls its port. A
 * failure before spawning returns an error and starts nothing. After spawning, the child is
 * returned whether or not its port answered.
 */
#include "nextjs_server.hpp"

#include <cerrno>
#include <cstdlib>

#include <glib.h>

#include "data_dir.hpp"
#include "identity.hpp"
#include "logging.hpp"
#include "paths.hpp"
#include "pid_file.hpp"
#include "quoted_path.hpp"
#include "readiness.hpp"
#include "resources.hpp"

namespace tessaryn {
namespace {

// The application's own value of a variable, when it is valid UTF-8 text.
std::optional<std::string> unicode_env(const char* name) {
    // The value is copied into a std::string; text that is not valid UTF-8 counts as unset.
    const char* value = std::getenv(name);
    if (!value || !g_utf8_validate(value, -1, nullptr)) return std::nullopt;
    return std::string(value);
}

}  // namespace

webshell::Task<webshell::Result<webshell::ChildProcess>> start_nextjs_with_pseudo(
    webshell::AppHandle app, std::filesystem::path resource_dir, std::uint16_t port,
    std::optional<std::string> privacy_url) {
    auto script = resource_dir / "nextjs" / "apps" / "local" / "server.js";
    // path_exists follows symbolic links, so a link to a missing script also fails here.
    if (!path_exists(script))
        co_return webshell::make_error("server.js not found at " + quoted(script) +
                                       ". Run `bun run build:nextjs` in apps/desktop first.");
    auto bun = resolve_bun_binary(app);
    if (!bun) co_return bun.error();
    lib_log().info("Starting Next.js from {} with {} on port {}", quoted(script), quoted(bun.value()), port);

    // ensure_data_dir ignores failures to create the directory; only a missing base directory
    // gives an error here.
    auto data = ensure_data_dir();
    if (!data) co_return data.error();
    lib_log().info("Data directory: {}", quoted(data.value()));

    webshell::SpawnOptions options;
    options.program = bun.value();
    options.args = {script.string()};
    // The server is told a loopback host and the chosen port, and its database file lives in the
    // per-user data directory.
    options.env = {{"PORT", std::to_string(port)},
                   {"HOSTNAME", "127.0.0.1"},
                   {"DB_PATH", (data.value() / "tessaryn.db").string()}};
    if (privacy_url) {
        options.env.emplace_back("PSEUDONYMIZATION_SERVICE_URL", *privacy_url);
        lib_log().info("Pseudonymization service URL: {}", *privacy_url);
    }
    // An environment value replaces the built-in DSN only when it is set and valid UTF-8.
    options.env.emplace_back("SENTRY_DSN", unicode_env("SENTRY_DSN").value_or(default_sentry_dsn));
    options.env.emplace_back("SENTRY_RELEASE", "0.1.0");
    // SENTRY_ENVIRONMENT has no fallback: it is passed on only when set and valid.
    if (auto environment = unicode_env("SENTRY_ENVIRONMENT"))
        options.env.emplace_back("SENTRY_ENVIRONMENT", *environment);

    auto child = webshell::ChildProcess::spawn(options);
    if (!child) {
        // ENOENT is reported as a missing Bun runtime because the program being spawned is the
        // resolved Bun path.
        if (child.error().code == ENOENT)
            co_return webshell::make_error("Bun runtime not found at " + quoted(bun.value()) + ".");
        co_return webshell::make_error("Failed to start server: " + child.error().message());
    }
    // The recorded id is that of the process leading the server's own group, which
    // kill_orphaned_server signals as a whole group on a later start.
    if (auto pid = child.value().id()) write_pid_file(static_cast<std::uint32_t>(*pid));

    // 100 probes, which the warning below counts as 10 seconds.
    if (co_await wait_until_ready(port, 100)) lib_log().info("Next.js is ready on port {}", port);
    else lib_log().warn("Next.js did not become ready within 10 seconds");
    co_return std::move(child).value();
}

}  // namespace tessaryn
