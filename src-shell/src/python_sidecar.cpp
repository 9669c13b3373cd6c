/*
 * Prepares and starts the pseudonymization service, a uvicorn app run by Python, as a child
 * process. When pyvenv.cfg is missing, launch first builds a virtual environment in the data
 * directory with the bundled uv and Python, then calls start_service. setup_venv runs two uv
 * commands in order, creating the environment and then installing the service's requirements into
 * it, and stops at the first failure. start_service spawns the venv's python3 in the service
 * directory and polls its port. Progress is emitted on the app handle as startup-status events.
 */
#include "python_sidecar.hpp"

#include "logging.hpp"
#include "paths.hpp"
#include "quoted_path.hpp"
#include "readiness.hpp"

namespace tessaryn::python_sidecar {
namespace {

std::filesystem::path venv_dir(const std::filesystem::path& data_dir) { return data_dir / "python-venv"; }

// Shared by setup_venv and start_service, so the interpreter that is installed into is the one
// that is launched.
std::filesystem::path venv_python(const std::filesystem::path& data_dir) {
    return venv_dir(data_dir) / "bin" / "python3";
}

// Runs a tool with the application's working directory, environment and
// standard streams, and waits for it without holding a thread.
webshell::Task<webshell::Result<bool>> run_tool(const std::filesystem::path& program,
                                                std::vector<std::string> args) {
    webshell::SpawnOptions options;
    options.program = program;
    options.args = std::move(args);
    // Turning off own_process_group keeps the tool in this application's process group.
    options.own_process_group = false;
    auto child = webshell::ChildProcess::spawn(options);
    if (!child) co_return webshell::make_error(child.error().message());
    // co_await suspends the coroutine until the tool exits, instead of blocking a thread.
    auto status = co_await child.value().wait();
    if (!status) co_return status.error();
    // A non-zero exit is no error here; it comes back as false, and setup_venv turns that into its
    // own message.
    co_return status.value().success();
}

}  // namespace

// The only test is pyvenv.cfg, which uv writes when it creates the venv; installed dependencies
// are not checked.
bool venv_exists(const std::filesystem::path& data_dir) { return path_exists(venv_dir(data_dir) / "pyvenv.cfg"); }

std::filesystem::path python_binary(const std::filesystem::path& resource_dir) {
    return resource_dir / "python" / "bin" / "python3";
}

webshell::Task<webshell::Result<void>> setup_venv(std::filesystem::path resource_dir,
                                                  std::filesystem::path data_dir) {
    auto uv = resource_dir / "python" / "uv";
    auto python = python_binary(resource_dir);
    auto venv = venv_dir(data_dir);
    // Both bundled tools are checked before anything is created, so a missing one leaves the data
    // directory untouched.
    if (!path_exists(uv)) co_return webshell::make_error("Bundled uv binary not found at " + quoted(uv));
    if (!path_exists(python)) co_return webshell::make_error("Bundled Python binary not found at " + quoted(python));
    sidecar_log().info("Setting up Python venv at {}", quoted(venv));

    // The venv is built from the bundled interpreter, named through --python, and not from one
    // found on PATH.
    std::vector<std::string> create_args{"venv", "--python", python.string(), venv.string()};
    auto created = co_await run_tool(uv, std::move(create_args));
    if (!created) co_return created.error();
    if (!created.value()) co_return webshell::make_error("Failed to create Python venv");

    auto requirements = resource_dir / "pseudonymization" / "pyproject.toml";
    // Installs into the new venv by naming its interpreter; the requirements come from the
    // service's pyproject.toml.
    std::vector<std::string> install_args{"pip", "install", "--python", venv_python(data_dir).string(),
                                          "-r", requirements.string()};
    auto installed = co_await run_tool(uv, std::move(install_args));
    if (!installed) co_return installed.error();
    if (!installed.value()) co_return webshell::make_error("Failed to install Python dependencies");

    sidecar_log().info("Python venv setup complete");
    co_return webshell::Result<void>{};
}

webshell::Task<webshell::Result<webshell::ChildProcess>> launch(webshell::AppHandle app,
                                                                std::filesystem::path resource_dir,
                                                                std::filesystem::path data_dir,
                                                                std::uint16_t port) {
    // Setup runs only when pyvenv.cfg is absent, such as on the first launch.
    if (!venv_exists(data_dir)) {
        app.emit("startup-status", "Installing privacy engine...");
        // A setup error is returned without trying to start the service.
        if (auto provisioned = co_await setup_venv(resource_dir, data_dir); !provisioned)
            co_return provisioned.error();
    }
    app.emit("startup-status", "Starting privacy engine...");
    co_return co_await start_service(resource_dir, data_dir, port);
}

webshell::Task<webshell::Result<webshell::ChildProcess>> start_service(std::filesystem::path resource_dir,
                                                                       std::filesystem::path data_dir,
                                                                       std::uint16_t port) {
    auto python = venv_python(data_dir);
    auto service_dir = resource_dir / "pseudonymization";
    // start_service can also be called without launch, so it checks for the interpreter itself.
    if (!path_exists(python))
        co_return webshell::make_error("Python venv not found at " + quoted(python) + ". Run setup_venv first.");
    sidecar_log().info("Starting pseudonymization service on port {} from {}", port, quoted(service_dir));

    webshell::SpawnOptions options;
    options.program = python;
    // uvicorn runs as a module, serving main:app on loopback only; main is found through
    // service_dir, which becomes the working directory.
    options.args = {"-m", "uvicorn", "main:app", "--host", "127.0.0.1", "--port", std::to_string(port)};
    options.cwd = service_dir;
    auto child = webshell::ChildProcess::spawn(options);
    if (!child) co_return webshell::make_error("Failed to start pseudonymization service: " + child.error().message());

    // 200 probes, which the warning counts as 20 seconds, twice the web server's allowance.
    if (co_await wait_until_ready(port, 200)) sidecar_log().info("Pseudonymization service is ready on port {}", port);
    else sidecar_log().warn("Pseudonymization service did not become ready within 20 seconds");
    co_return std::move(child).value();
}

}  // namespace tessaryn::python_sidecar
