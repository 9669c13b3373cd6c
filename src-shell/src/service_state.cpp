/*
 * Stops the registered servers when the application is asked to exit. kill_server signals the
 * child's whole process group, so processes the server started in its group are stopped with it.
 */
#include "service_state.hpp"

#include <signal.h>

#include <chrono>
#include <thread>

#include "logging.hpp"
#include "pid_file.hpp"

namespace tessaryn {

void kill_server(webshell::ChildProcess& child) {
    // A child without a pid is killed through its handle alone, with no grace period.
    if (auto pid = child.id()) {
        lib_log().info("Killing server process group (pid {})", *pid);
        ::kill(-*pid, SIGTERM);
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        ::kill(-*pid, SIGKILL);
    } else {
        (void)child.kill();
    }
    std::error_code ignored;
    // The PID file is removed after every kill, including the privacy engine's.
    std::filesystem::remove(pid_file_path(), ignored);
}

void on_run_event(const webshell::AppHandle& app, webshell::RunEvent event) {
    if (!std::holds_alternative<webshell::run_event::ExitRequested>(event)) return;
    lib_log().info("Exit requested, shutting down services...");
    auto state = app.state<ManagedServiceState>().lock();
    if (state->server_process) kill_server(*state->server_process);
    if (state->pseudo_process) kill_server(*state->pseudo_process);
    lib_log().info("All services stopped");
}

}  // namespace tessaryn
