// Provisioning and start of the privacy engine, with a fake uv and a fake
// environment interpreter in a temporary resource tree. The fake uv records
// each call and can be told to fail per subcommand; the fake interpreter
// records how it was started and listens on its --port.

#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>
#include <set>

#include <nlohmann/json.hpp>

#include "ports.hpp"
#include "python_sidecar.hpp"
#include "test_support.hpp"

// Declared so the test can read its own environment and compare it with the service's.
extern char** environ;

using namespace testing_support;
using nlohmann::json;
namespace sidecar = tessaryn::python_sidecar;
namespace fs = std::filesystem;

namespace {

// The log target that sidecar_records filters on; each record is matched as " <target> ".
constexpr const char* target = "tessaryn_vanta_desktop_lib::python_sidecar";
constexpr const char* installing = "Installing privacy engine...";
constexpr const char* starting = "Starting privacy engine...";

// Equals the quoted() form only for paths without quotes, backslashes or characters that quoted()
// escapes.
std::string q(const fs::path& p) { return "\"" + p.string() + "\""; }

// Embeds the path in the generated Python as a JSON string, which Python reads as a string literal
// with the same escapes.
std::string py_literal(const fs::path& p) { return json(p.string()).dump(); }

// Appends {"argv", "cwd", "stdio"} to <control>/uv.log. <control>/uv-exit-<sub>
// holds the status for that subcommand; a negative one is a signal to die of.
// `venv ... DIR` then makes DIR/pyvenv.cfg and DIR/bin/python3, a copy of
// <control>/fake-python3.
std::string fake_uv(const fs::path& control) {
    // The status is checked before any venv work, so a failed or killed venv step leaves no
    // marker; a negative status makes the process kill itself so the caller sees death by a signal
    // rather than an exit code.
    return "#!/usr/bin/python3\n"
           "import json, os, shutil, signal, sys\n"
           "CONTROL = " + py_literal(control) + "\n"
           "def link(fd):\n"
           "    try:\n"
           "        return os.readlink(f'/proc/self/fd/{fd}')\n"
           "    except OSError:\n"
           "        return ''\n"
           "with open(os.path.join(CONTROL, 'uv.log'), 'a') as log:\n"
           "    log.write(json.dumps({'argv': sys.argv, 'cwd': os.getcwd(), 'stdio': [link(1), link(2)]}) + '\\n')\n"
           "sub = sys.argv[1] if len(sys.argv) > 1 else ''\n"
           "try:\n"
           "    with open(os.path.join(CONTROL, 'uv-exit-' + sub)) as f:\n"
           "        status = int(f.read())\n"
           "except FileNotFoundError:\n"
           "    status = 0\n"
           "if status < 0:\n"
           "    os.kill(os.getpid(), -status)\n"
           "if status:\n"
           "    sys.exit(status)\n"
           "if sub == 'venv':\n"
           "    venv = sys.argv[-1]\n"
           "    os.makedirs(os.path.join(venv, 'bin'), exist_ok=True)\n"
           "    with open(os.path.join(venv, 'pyvenv.cfg'), 'w') as f:\n"
           "        f.write('home = fake\\n')\n"
           "    shutil.copy(os.path.join(CONTROL, 'fake-python3'), os.path.join(venv, 'bin', 'python3'))\n";
}

// Writes <control>/service-<pid>.json ({"argv", "cwd", "pid", "pgrp"}), then
// listens on 127.0.0.1:<--port> until killed.
std::string fake_interpreter(const fs::path& control) {
    // The record goes to a dot-file and is renamed into place, so services() never parses a
    // half-written file; the socket is bound only after the record exists, so a passing readiness
    // probe implies the record is complete.
    return "#!/usr/bin/python3\n"
           "import json, os, socket, sys, time\n"
           "CONTROL = " + py_literal(control) + "\n"
           "pid = os.getpid()\n"
           "record = {'argv': sys.argv, 'cwd': os.getcwd(), 'pid': pid, 'pgrp': os.getpgrp()}\n"
           "tmp = os.path.join(CONTROL, f'.service-{pid}')\n"
           "with open(tmp, 'w') as f:\n"
           "    json.dump(record, f)\n"
           "os.rename(tmp, os.path.join(CONTROL, f'service-{pid}.json'))\n"
           "port = int(sys.argv[sys.argv.index('--port') + 1])\n"
           "s = socket.socket()\n"
           "s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)\n"
           "s.bind(('127.0.0.1', port))\n"
           "s.listen()\n"
           "while True:\n"
           "    time.sleep(60)\n";
}

// Splits the NUL-separated environ file and sorts it, so it can be compared with own_environment
// whatever the order.
std::vector<std::string> environment_of(pid_t pid) {
    auto text = read_file("/proc/" + std::to_string(pid) + "/environ");
    std::vector<std::string> out;
    // For "A=1\0B=2\0" (size 8) the entries are "A=1" and "B=2"; after the last NUL, start is 8
    // and the loop stops, so no empty entry is added.
    for (std::size_t start = 0, end; start < text.size(); start = end + 1) {
        end = text.find('\0', start);
        if (end == std::string::npos) end = text.size();
        out.push_back(text.substr(start, end - start));
    }
    std::sort(out.begin(), out.end());
    return out;
}

// Sorted like environment_of, so equality means the service inherited exactly this environment.
std::vector<std::string> own_environment() {
    std::vector<std::string> out;
    for (char** e = environ; *e; ++e) out.emplace_back(*e);
    std::sort(out.begin(), out.end());
    return out;
}

// Returns an empty string when the descriptor cannot be read, matching the fake uv's '' for an
// unreadable link.
std::string own_fd_target(int fd) {
    std::error_code ec;
    auto target = fs::read_symlink("/proc/self/fd/" + std::to_string(fd), ec);
    return ec ? std::string() : target.string();
}

// Kills every service the test started, whether or not it got a handle back:
// each recorded process and each returned pid.
struct ServiceReaper {
    fs::path control;
    std::set<pid_t> pids;

    // The records in control also cover services whose launch failed after they were spawned; with
    // the error_code iterator a missing directory yields no entries.
    ~ServiceReaper() {
        std::error_code ec;
        for (const auto& entry : fs::directory_iterator(control, ec))
            if (entry.path().filename().string().starts_with("service-"))
                pids.insert(json::parse(read_file(entry.path()))["pid"].get<pid_t>());
        for (pid_t pid : pids) {
            // A process that leads its own group is killed with its whole group; any other is
            // killed alone, waited for up to 5 s and reaped so that no zombie remains.
            if (process_group_of(pid) == pid) {
                kill_group(pid);
            } else {
                ::kill(pid, SIGKILL);
                wait_until([&] { return !process_alive(pid); }, std::chrono::seconds(5));
                reap(pid);
            }
        }
    }
};

class SidecarFixture {
protected:
    TempDir root;
    fs::path res = root / "resources";
    fs::path data = root / "data";
    fs::path control = root / "control";
    fs::path venv = data / "python-venv";
    ScopedEnv env{{"HOME", (root / "home").string()},
                  {"XDG_DATA_HOME", (root / "home/.local/share").string()},
                  {"XDG_CACHE_HOME", (root / "home/.cache").string()}};
    // Declared after root, so it is destroyed before the temporary tree is removed and can still
    // read the records in control.
    ServiceReaper reaper{control, {}};
    HeadlessApp app;
    LogCapture log;

    SidecarFixture() {
        fs::create_directories(data);
        // Writing the placeholder creates the control directory before any fake writes its log or
        // records there.
        write_file(control / ".keep", "");
        write_script(control / "fake-python3", fake_interpreter(control));
        // The service directory the sidecar starts in and installs from; main.py can stay empty
        // because the fake interpreter never imports it.
        write_file(res / "pseudonymization/pyproject.toml", "[project]\nname = \"engine\"\n");
        write_file(res / "pseudonymization/main.py", "");
    }

    // The bundled interpreter only has to exist: it exits 1, and the fake uv never runs it. The
    // environment's interpreter is a copy of fake-python3.
    void bundle(bool uv = true, bool interpreter = true) {
        if (uv) write_script(res / "python/uv", fake_uv(control));
        if (interpreter) write_script(res / "python/bin/python3", "#!/bin/sh\nexit 1\n");
    }

    // An environment as the fake uv would leave it.
    void provisioned_environment() {
        // Both the marker and the interpreter, so launch skips provisioning and start_service
        // finds something to run.
        write_file(venv / "pyvenv.cfg", "home = fake\n");
        write_script(venv / "bin/python3", fake_interpreter(control));
    }

    // Each launch gets a fresh free port; a returned child's pid goes to the reaper at once, so it
    // is killed even when a later assertion fails.
    webshell::Result<webshell::ChildProcess> launch() {
        auto port = tessaryn::find_available_port();
        EXPECT_TRUE(port.ok());
        auto launched = run_task(sidecar::launch(app.handle(), res, data, port.value()));
        if (launched && launched.value().id()) reaper.pids.insert(*launched.value().id());
        return launched;
    }

    std::vector<json> uv_calls() const {
        std::vector<json> out;
        auto text = read_file(control / "uv.log");
        // Parses one JSON object per newline-terminated line of the fake uv's log.
        for (std::size_t start = 0, end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
            out.push_back(json::parse(text.substr(start, end - start)));
        return out;
    }

    std::vector<std::string> uv_subcommands() const {
        std::vector<std::string> out;
        // argv[0] is the uv path and argv[1] the subcommand, such as "venv" or "pip".
        for (const auto& call : uv_calls()) out.push_back(call["argv"][1].get<std::string>());
        return out;
    }

    // One entry per service started, from the records the fake interpreter renames into place.
    std::vector<json> services() const {
        std::vector<json> out;
        for (const auto& entry : fs::directory_iterator(control))
            if (entry.path().filename().string().starts_with("service-"))
                out.push_back(json::parse(read_file(entry.path())));
        return out;
    }

    std::vector<std::string> statuses() const {
        std::vector<std::string> out;
        // Only startup-status payloads, in the order they were emitted.
        for (const auto& [name, payload] : app.events())
            if (name == "startup-status") out.push_back(payload.get<std::string>());
        return out;
    }

    std::vector<std::string> sidecar_records() const {
        std::vector<std::string> out;
        for (const auto& r : log.records())
            if (r.find(std::string(" ") + target + " ") != std::string::npos) out.push_back(r);
        return out;
    }
};

class PythonSidecar : public SidecarFixture, public ::testing::Test {};

}  // namespace

// venv_exists follows symlinks: a dangling pyvenv.cfg link does not count, and the same link
// counts once its target exists.
TEST_F(PythonSidecar, EnvironmentMarkerFollowsLinks) {
    EXPECT_EQ(sidecar::python_binary(res), res / "python/bin/python3");
    EXPECT_FALSE(sidecar::venv_exists(data));
    fs::create_directories(venv);
    fs::create_symlink(root / "elsewhere.cfg", venv / "pyvenv.cfg");
    EXPECT_FALSE(sidecar::venv_exists(data));  // dangling
    write_file(root / "elsewhere.cfg", "");
    EXPECT_TRUE(sidecar::venv_exists(data));
}

// The first launch runs venv and then pip install, announcing both phases; the second reuses the
// environment, so the uv log keeps two calls and only the start status is added.
TEST_F(PythonSidecar, FirstLaunchProvisionsOnceThenStartsService) {
    bundle();
    auto first = launch();
    ASSERT_TRUE(first.ok()) << first.error().message;

    auto calls = uv_calls();
    ASSERT_EQ(calls.size(), 2u);
    auto uv = (res / "python/uv").string();
    EXPECT_EQ(calls[0]["argv"], json({uv, "venv", "--python", (res / "python/bin/python3").string(), venv.string()}));
    EXPECT_EQ(calls[1]["argv"], json({uv, "pip", "install", "--python", (venv / "bin/python3").string(), "-r",
                                      (res / "pseudonymization/pyproject.toml").string()}));
    // uv runs in the test's working directory and inherits its stdout and stderr.
    for (const auto& call : calls) {  // the application's directory and streams
        EXPECT_EQ(call["cwd"], fs::current_path().string());
        EXPECT_EQ(call["stdio"], json({own_fd_target(1), own_fd_target(2)}));
    }
    EXPECT_EQ(statuses(), (std::vector<std::string>{installing, starting}));
    // The service's last argument is its port, taken from the record because launch() picks the
    // port itself.
    auto port = services().at(0)["argv"].back().get<std::string>();
    EXPECT_EQ(sidecar_records(),
              (std::vector<std::string>{
                  std::string("info ") + target + " Setting up Python venv at " + q(venv),
                  std::string("info ") + target + " Python venv setup complete",
                  std::string("info ") + target + " Starting pseudonymization service on port " + port + " from " +
                      q(res / "pseudonymization"),
                  std::string("info ") + target + " Pseudonymization service is ready on port " + port}));

    auto second = launch();
    ASSERT_TRUE(second.ok()) << second.error().message;
    EXPECT_EQ(uv_calls().size(), 2u);
    EXPECT_EQ(statuses(), (std::vector<std::string>{installing, starting, starting}));
}

// Only pyvenv.cfg decides whether provisioning is skipped: uv never runs, and with no bin/python3
// the start fails after its status has been announced.
TEST_F(PythonSidecar, MarkerAloneCountsAsProvisioned) {
    bundle();
    write_file(venv / "pyvenv.cfg", "");
    auto launched = launch();
    ASSERT_FALSE(launched.ok());
    EXPECT_EQ(launched.error().message, "Python venv not found at " + q(venv / "bin/python3") + ". Run setup_venv first.");
    EXPECT_TRUE(uv_calls().empty());
    EXPECT_EQ(statuses(), (std::vector<std::string>{starting}));
}

// An interpreter without pyvenv.cfg does not count as provisioned, so both uv steps run again.
TEST_F(PythonSidecar, EnvironmentWithoutMarkerIsProvisionedAgain) {
    bundle();
    write_script(venv / "bin/python3", fake_interpreter(control));
    auto launched = launch();
    ASSERT_TRUE(launched.ok()) << launched.error().message;
    EXPECT_EQ(uv_subcommands(), (std::vector<std::string>{"venv", "pip"}));
}

// Calls start_service alone on a ready environment and checks the uvicorn command line, the
// service directory as the working directory, a new process group led by the service, and an
// inherited environment.
TEST_F(PythonSidecar, ServiceRunsUvicornInItsOwnGroupFromServiceDirectory) {
    provisioned_environment();
    auto port = tessaryn::find_available_port();
    ASSERT_TRUE(port.ok());
    pid_t pid = -1;
    {
        auto service = run_task(sidecar::start_service(res, data, port.value()));
        ASSERT_TRUE(service.ok()) << service.error().message;
        pid = *service.value().id();
        reaper.pids.insert(pid);
    }
    auto all = services();
    ASSERT_EQ(all.size(), 1u);
    auto record = all[0];
    EXPECT_EQ(record["pid"], pid);
    EXPECT_EQ(record["argv"], json({(venv / "bin/python3").string(), "-m", "uvicorn", "main:app", "--host",
                                    "127.0.0.1", "--port", std::to_string(port.value())}));
    // getcwd in the service reports a path with symlinks resolved, so the expected directory is
    // canonicalized too.
    EXPECT_EQ(record["cwd"], fs::canonical(res / "pseudonymization").string());
    EXPECT_EQ(record["pgrp"], pid);
    EXPECT_EQ(environment_of(pid), own_environment());
    EXPECT_TRUE(process_alive(pid));  // the released handle left it running
    EXPECT_EQ(sidecar_records().back(), std::string("info ") + target +
                                            " Pseudonymization service is ready on port " +
                                            std::to_string(port.value()));
}

namespace {

// One provisioning failure: which bundled tools exist, which uv subcommands fail and how, the
// expected error, the subcommands that ran, and whether the marker is left behind.
struct FailureCase {
    const char* name;
    bool uv;
    bool interpreter;
    std::vector<std::pair<std::string, int>> exits;  // subcommand → status; negative: signal
    std::string message;                              // "{res}" stands for the resource directory
    std::vector<std::string> ran;                     // uv subcommands that ran
    bool environment_kept;
};

// Prints the case's name in gtest output instead of dumping its bytes.
void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.name; }

class SidecarProvisioningFailure : public SidecarFixture, public ::testing::TestWithParam<FailureCase> {};

// Expected messages use the quoted form of the path; the test replaces {res} with the resource
// directory.
const std::string uv_missing = "Bundled uv binary not found at \"{res}/python/uv\"";
const std::string interpreter_missing = "Bundled Python binary not found at \"{res}/python/bin/python3\"";

}  // namespace

// Every failure shows only the installing status and starts no service. When the environment is
// kept, the next launch skips provisioning, so the uv log still lists only the first run's
// subcommands.
TEST_P(SidecarProvisioningFailure, FailsLaunchBeforeStartingService) {
    const auto& c = GetParam();
    bundle(c.uv, c.interpreter);
    for (const auto& [sub, status] : c.exits) write_file(control / ("uv-exit-" + sub), std::to_string(status));

    auto launched = launch();
    ASSERT_FALSE(launched.ok());
    auto expected = c.message;
    // Only the first {res} is replaced, and no message here contains more than one.
    if (auto at = expected.find("{res}"); at != std::string::npos) expected.replace(at, 5, res.string());
    EXPECT_EQ(launched.error().message, expected);
    EXPECT_EQ(uv_subcommands(), c.ran);
    EXPECT_EQ(statuses(), (std::vector<std::string>{installing}));
    EXPECT_TRUE(services().empty());
    EXPECT_EQ(sidecar::venv_exists(data), c.environment_kept);

    if (c.environment_kept) {  // the next launch starts the service without provisioning
        for (const auto& [sub, status] : c.exits) fs::remove(control / ("uv-exit-" + sub));
        auto again = launch();
        ASSERT_TRUE(again.ok()) << again.error().message;
        EXPECT_EQ(uv_subcommands(), c.ran);
    }
}

// When both tools are absent, the missing uv is reported first; a failed venv step leaves no
// marker, while a failed pip install keeps the one that venv wrote.
INSTANTIATE_TEST_SUITE_P(
    PythonSidecar, SidecarProvisioningFailure,
    ::testing::Values(
        FailureCase{"UvMissing", false, true, {}, uv_missing, {}, false},
        FailureCase{"InterpreterMissing", true, false, {}, interpreter_missing, {}, false},
        FailureCase{"BothMissing", false, false, {}, uv_missing, {}, false},
        FailureCase{"VenvExits1", true, true, {{"venv", 1}}, "Failed to create Python venv", {"venv"}, false},
        FailureCase{"VenvKilled", true, true, {{"venv", -SIGKILL}}, "Failed to create Python venv", {"venv"}, false},
        FailureCase{"InstallExits2", true, true, {{"pip", 2}}, "Failed to install Python dependencies",
                    {"venv", "pip"}, true}),
    [](const auto& info) { return std::string(info.param.name); });
