#pragma once
// The privacy engine host: the Python virtual environment and the
// pseudonymization service run under uvicorn.

#include <cstdint>
#include <filesystem>

#include "webshell/app.hpp"
#include "webshell/child_process.hpp"
#include "webshell/runtime.hpp"

namespace tessaryn::python_sidecar {

// True when <data dir>/python-venv/pyvenv.cfg exists.
bool venv_exists(const std::filesystem::path& data_dir);

// <resource dir>/python/bin/python3.
std::filesystem::path python_binary(const std::filesystem::path& resource_dir);

// Creates the environment with the bundled uv and installs the service's
// dependencies into it.
webshell::Task<webshell::Result<void>> setup_venv(std::filesystem::path resource_dir,
                                                  std::filesystem::path data_dir);

// Provisions the environment when it is missing, then starts the service;
// reports both phases as "startup-status" events.
webshell::Task<webshell::Result<webshell::ChildProcess>> launch(webshell::AppHandle app,
                                                                std::filesystem::path resource_dir,
                                                                std::filesystem::path data_dir,
                                                                std::uint16_t port);

// Starts uvicorn in its own process group and waits up to 200 probes for it.
webshell::Task<webshell::Result<webshell::ChildProcess>> start_service(std::filesystem::path resource_dir,
                                                                       std::filesystem::path data_dir,
                                                                       std::uint16_t port);

}  // namespace tessaryn::python_sidecar
