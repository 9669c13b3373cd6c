#pragma once
// The registry of the started servers and their shutdown.

#include <cstdint>
#include <optional>

#include "webshell/app.hpp"
#include "webshell/child_process.hpp"
#include "webshell/mutex.hpp"

namespace tessaryn {

struct ServiceState {
    std::optional<webshell::ChildProcess> server_process;
    std::optional<webshell::ChildProcess> pseudo_process;
    std::optional<std::uint16_t> server_port;
    std::optional<std::uint16_t> pseudo_port;
};

using ManagedServiceState = webshell::Mutex<ServiceState>;

// Stops a child's whole process group (SIGTERM, 500 ms, SIGKILL) and removes
// the server PID file. Blocks the calling thread for the pause.
void kill_server(webshell::ChildProcess& child);

// The run-event handler: on an exit request, stops the web server and then
// the privacy engine, holding the registry's lock throughout.
void on_run_event(const webshell::AppHandle& app, webshell::RunEvent event);

}  // namespace tessaryn
