#pragma once
// Launch of the local web server: the Next.js server script run by Bun.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "webshell/app.hpp"
#include "webshell/child_process.hpp"
#include "webshell/runtime.hpp"

namespace tessaryn {

// Starts the server in its own process group, writes the PID file, and waits
// up to 100 probes for its port. A server that does not answer in time is
// still returned; only a failure to start it is an error.
webshell::Task<webshell::Result<webshell::ChildProcess>> start_nextjs_with_pseudo(
    webshell::AppHandle app, std::filesystem::path resource_dir, std::uint16_t port,
    std::optional<std::string> privacy_url);

}  // namespace tessaryn
