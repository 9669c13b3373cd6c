// Launch of the web server under a stand-in for the bundled Bun runtime,
// found where a development checkout keeps it: <cwd>/src-shell/binaries/.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "identity.hpp"
#include "nextjs_server.hpp"
#include "ports.hpp"
#include "pid_file.hpp"
#include "quoted_path.hpp"
#include "test_support.hpp"
#include "webshell/dirs.hpp"

using namespace testing_support;
namespace fs = std::filesystem;

namespace {

// Records its arguments, environment, process ids and the PID file's
// content once the file is there, then serves on 127.0.0.1:$PORT until
// killed. It listens only after recording, so the launcher's readiness wait
// cannot end before the record exists.
std::string recording_server(const fs::path& pid_file) {
    // The PID file path is embedded as a JSON string, which is a quoted and escaped literal Python
    // accepts. The script polls up to 10 seconds for the file's content, then writes its record to
    // a .tmp file and renames it, so a reader never sees half-written JSON.
    return R"(#!/usr/bin/env python3
import json, os, socket, sys, time
PID_FILE = )" + nlohmann::json(pid_file.string()).dump() +
           R"(
content = None
deadline = time.monotonic() + 10
while not content and time.monotonic() < deadline:
    try:
        with open(PID_FILE) as f:
            content = f.read()
    except OSError:
        time.sleep(0.01)
record = sys.argv[0] + ".json"
with open(record + ".tmp", "w") as f:
    json.dump({"args": sys.argv[1:], "env": dict(os.environ), "pid": os.getpid(),
               "pgrp": os.getpgrp(), "pid_file": content}, f)
os.rename(record + ".tmp", record)
server = socket.socket()
server.bind(("127.0.0.1", int(os.environ["PORT"])))
server.listen(16)
while True:
    server.accept()[0].close()
)";
}

std::uint16_t free_port() {
    // On failure the expectation is recorded and port 0 is returned, so the test goes on and fails
    // on its own assertions.
    auto port = tessaryn::find_available_port();
    EXPECT_TRUE(port.ok());
    return port.ok() ? port.value() : 0;
}

class NextjsLaunch : public ::testing::Test {
protected:
    TempDir temp;
    // fs::canonical resolves symlinks in the temp path, so expected paths compare equal to those
    // built from the working directory, which is reported resolved.
    fs::path root = fs::canonical(temp.path());
    fs::path resources = root / "resources";
    fs::path script = resources / "nextjs/apps/local/server.js";
    fs::path bun = root / "cwd/src-shell/binaries" / (std::string("bun-") + tessaryn::target_triple);
    fs::path data_home = root / "data";
    // The Sentry and pseudonymization variables are unset, so values from the host environment
    // cannot reach the child's recorded environment. Cases opt in through their own ScopedEnv.
    ScopedEnv env{{"HOME", (root / "home").string()},
                  {"XDG_CACHE_HOME", (root / "cache").string()},
                  {"XDG_DATA_HOME", data_home.string()},
                  {"SENTRY_DSN", std::nullopt},
                  {"SENTRY_ENVIRONMENT", std::nullopt},
                  {"PSEUDONYMIZATION_SERVICE_URL", std::nullopt}};
    // Members initialise in declaration order, so root is set before with_binaries_dir runs, and
    // the directory exists before the process changes into it.
    ScopedCwd cwd{with_binaries_dir(root / "cwd")};
    HeadlessApp app{false};
    LogCapture log;
    GroupGuard groups;

    // The working directory, made with the place where Bun is looked for.
    static fs::path with_binaries_dir(const fs::path& dir) {
        fs::create_directories(dir / "src-shell/binaries");
        return dir;
    }

    webshell::Result<webshell::ChildProcess> start(std::uint16_t port,
                                                   std::optional<std::string> privacy_url = std::nullopt) {
        // run_task runs the asynchronous launch to completion. Only a successful launch with a pid
        // is added to the group guard.
        auto child = run_task(tessaryn::start_nextjs_with_pseudo(app.handle(), resources, port, privacy_url));
        if (child.ok() && child.value().id()) groups.add(*child.value().id());
        return child;
    }

    std::string record(const std::string& message) const {
        return "info tessaryn_vanta_desktop_lib " + message;
    }
};

// ---- A server that starts --------------------------------------------------

struct EnvCase {
    std::string name;
    std::optional<std::string> privacy_url;
    std::optional<std::string> sentry_dsn;  // in the application's environment
    std::optional<std::string> sentry_environment;
};

// Tests are labelled with the case name rather than a byte dump of the struct.
void PrintTo(const EnvCase& c, std::ostream* os) { *os << c.name; }

class NextjsStarts : public NextjsLaunch, public ::testing::WithParamInterface<EnvCase> {};

TEST_P(NextjsStarts, RunsScriptWithItsEnvironmentInItsOwnGroup) {
    const auto& c = GetParam();
    // This nested ScopedEnv overrides the fixture's unset values for one case; std::nullopt leaves
    // a variable unset.
    ScopedEnv sentry{{"SENTRY_DSN", c.sentry_dsn}, {"SENTRY_ENVIRONMENT", c.sentry_environment}};
    write_file(script, "// server\n");
    write_script(bun, recording_server(tessaryn::pid_file_path()));
    auto port = free_port();

    auto child = start(port, c.privacy_url);

    ASSERT_TRUE(child.ok()) << child.error().message;
    pid_t pid = *child.value().id();
    ASSERT_TRUE(fs::exists(bun.string() + ".json")) << "the launch returned before the server was serving";
    auto seen = nlohmann::json::parse(read_file(bun.string() + ".json"));
    EXPECT_EQ(seen["args"], nlohmann::json::array({script.string()}));
    EXPECT_EQ(seen["pid"], pid);
    // A process group equal to the pid means the server leads its own group, which the shutdown's
    // group kill relies on.
    EXPECT_EQ(seen["pgrp"], pid);
    EXPECT_EQ(seen["pid_file"], std::to_string(pid));  // written before the server answered
    EXPECT_EQ(read_file(tessaryn::pid_file_path()), std::to_string(pid));

    const auto& e = seen["env"];
    auto data_dir = data_home / tessaryn::app_identifier;
    EXPECT_EQ(e.value("PORT", ""), std::to_string(port));
    EXPECT_EQ(e.value("HOSTNAME", ""), "127.0.0.1");
    EXPECT_EQ(e.value("DB_PATH", ""), (data_dir / "tessaryn.db").string());
    EXPECT_EQ(e.value("SENTRY_RELEASE", ""), "0.1.0");
    // The "<unset>" default makes a missing variable fail. An unset DSN falls back to
    // default_sentry_dsn, while an empty one, as in the second case, is passed through as the
    // empty string.
    EXPECT_EQ(e.value("SENTRY_DSN", "<unset>"), c.sentry_dsn.value_or(tessaryn::default_sentry_dsn));
    // PSEUDONYMIZATION_SERVICE_URL is present exactly when a URL was given; SENTRY_ENVIRONMENT
    // likewise follows the application's own environment.
    EXPECT_EQ(e.contains("PSEUDONYMIZATION_SERVICE_URL"), c.privacy_url.has_value());
    if (c.privacy_url) {
        EXPECT_EQ(e["PSEUDONYMIZATION_SERVICE_URL"], *c.privacy_url);
    }
    EXPECT_EQ(e.contains("SENTRY_ENVIRONMENT"), c.sentry_environment.has_value());
    if (c.sentry_environment) {
        EXPECT_EQ(e["SENTRY_ENVIRONMENT"], *c.sentry_environment);
    }

    EXPECT_TRUE(fs::is_directory(data_dir));
    auto records = log.records();
    // Each expected line is searched for anywhere in the log, so order and other records do not
    // matter.
    for (const auto& expected :
         {record("Starting Next.js from " + tessaryn::quoted(script) + " with " + tessaryn::quoted(bun) +
                 " on port " + std::to_string(port)),
          record("Data directory: " + tessaryn::quoted(data_dir)),
          record("Next.js is ready on port " + std::to_string(port))})
        EXPECT_NE(std::find(records.begin(), records.end(), expected), records.end()) << expected;
}

// The first case's URL holds a space and a query string and must arrive byte for byte. The second
// keeps an empty DSN, and the third passes its own DSN.
INSTANTIATE_TEST_SUITE_P(
    Environments, NextjsStarts,
    ::testing::Values(EnvCase{"PrivacyUrlAndBuiltInDsn", "http://127.0.0.1:4321/a b?c=1", std::nullopt, std::nullopt},
                      EnvCase{"EmptyDsnKeptAndEnvironmentPassed", std::nullopt, "", "staging"},
                      EnvCase{"OwnDsn", std::nullopt, "https://key@errors.example.invalid/7", std::nullopt}),
    [](const auto& info) { return info.param.name; });

TEST_F(NextjsLaunch, ServerThatNeverListensIsReturnedAfterTheWait) {
    write_file(script, "// server\n");
    write_script(bun, "#!/bin/sh\nexec sleep 300\n");

    auto child = start(free_port());

    ASSERT_TRUE(child.ok()) << child.error().message;
    pid_t pid = *child.value().id();
    EXPECT_TRUE(process_alive(pid));
    EXPECT_EQ(process_group_of(pid), pid);
    EXPECT_EQ(read_file(tessaryn::pid_file_path()), std::to_string(pid));
    EXPECT_TRUE(log.contains("warning tessaryn_vanta_desktop_lib Next.js did not become ready within 10 seconds"));
    EXPECT_FALSE(log.contains("Next.js is ready"));
}

// ---- A server that cannot start --------------------------------------------

enum class BunFile { Missing, Runnable, NoInterpreter, NotExecutable, Directory };

struct FailureCase {
    std::string name;
    bool script_present;
    BunFile bun;
    std::string message;  // {script}, {bun}, {exe}: quoted paths; {exe} without its file name
};

void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.name; }

class NextjsFails : public NextjsLaunch, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(NextjsFails, ReportsWhyAndWritesNoPidFile) {
    const auto& c = GetParam();
    if (c.script_present) write_file(script, "// server\n");
    // NoInterpreter makes exec fail because the shebang interpreter is missing, reported as
    // runtime not found. NotExecutable is written by write_file, unlike write_script's other
    // cases, and lacks permission to run. A directory also fails with permission denied (os error
    // 13).
    switch (c.bun) {
        case BunFile::Missing: break;
        case BunFile::Runnable: write_script(bun, "#!/bin/sh\nexec sleep 300\n"); break;
        case BunFile::NoInterpreter: write_script(bun, "#!/nonexistent/interpreter\n"); break;
        case BunFile::NotExecutable: write_file(bun, "#!/bin/sh\nexec sleep 300\n"); break;
        case BunFile::Directory: fs::create_directories(bun); break;
    }

    auto child = start(free_port());

    ASSERT_FALSE(child.ok());
    // The search list in the BunMissing message is <exe dir>/bun, then <exe dir>/bun-<triple>,
    // then the path under the working directory.
    auto exe_dir = webshell::dirs::current_exe().value().parent_path();
    auto message = c.message;
    for (auto [key, value] : {std::pair<std::string, std::string>{"{script}", tessaryn::quoted(script)},
                              {"{bun}", tessaryn::quoted(bun)},
                              {"{exe_bun}", tessaryn::quoted(exe_dir / "bun")},
                              {"{exe_bun_triple}", tessaryn::quoted(exe_dir / bun.filename())}}) {
        // Only the first occurrence of each placeholder is replaced, which is enough because each
        // appears at most once per message.
        if (auto at = message.find(key); at != std::string::npos) message.replace(at, key.size(), value);
    }
    EXPECT_EQ(child.error().message, message);
    // No failure case leaves a PID file behind.
    EXPECT_FALSE(fs::exists(tessaryn::pid_file_path()));
    // When the script is missing the launch fails before Bun is looked for, so no resolution is
    // logged.
    if (!c.script_present) {
        EXPECT_FALSE(log.contains("Resolved bun binary"));  // Bun is not looked for
    }
}

INSTANTIATE_TEST_SUITE_P(
    Failures, NextjsFails,
    ::testing::Values(
        FailureCase{"ServerScriptMissing", false, BunFile::Runnable,
                    "server.js not found at {script}. Run `bun run build:nextjs` in apps/desktop first."},
        FailureCase{"BunMissing", true, BunFile::Missing,
                    "Bundled Bun binary not found. Searched: [{exe_bun}, {exe_bun_triple}, {bun}]"},
        FailureCase{"BunInterpreterMissing", true, BunFile::NoInterpreter, "Bun runtime not found at {bun}."},
        FailureCase{"BunNotExecutable", true, BunFile::NotExecutable,
                    "Failed to start server: Permission denied (os error 13)"},
        FailureCase{"BunIsADirectory", true, BunFile::Directory,
                    "Failed to start server: Permission denied (os error 13)"}),
    [](const auto& info) { return info.param.name; });

}  // namespace
