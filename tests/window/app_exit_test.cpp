// How the application ends: its last window closed by the user, the real
// executable stopped by a signal, and no display to run on.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <sstream>

#include "test_support.hpp"
#include "web_harness.hpp"

extern char** environ;

using namespace web_harness;
using testing_support::TempDir;

// Closing the only window, not the driver returning, is what ends this run; the harness's own
// exit(0) is skipped because an ExitRequested event was recorded first.
TEST(AppExit, ClosingTheLastWindowRequestsAnExitWithoutACode) {
    auto record = run_app(local_page_context("<!DOCTYPE html><title>main</title>"), [](const webshell::AppHandle& app) {
        ASSERT_TRUE(page_loaded(app, "main", "tessaryn://localhost/index.html"));
        ASSERT_TRUE(close_window(app, "main"));
        // close_window only asks GTK to close the window, so the driver waits here until the
        // handle no longer finds it before returning.
        EXPECT_TRUE(testing_support::wait_until([&] { return !app.get_window("main"); }, patience));
    });
    EXPECT_EQ(record.code, 0);
    // Exactly Ready, ExitRequested, Exit: any further ExitRequested would mean the harness asked
    // for an exit as well.
    ASSERT_EQ(record.events.size(), 3u);
    EXPECT_TRUE(std::holds_alternative<webshell::run_event::Ready>(record.events[0]));
    // get_if yields null if the second event is of another kind, and the ASSERT then turns that
    // into a failure rather than a crash.
    auto* requested = std::get_if<webshell::run_event::ExitRequested>(&record.events[1]);
    ASSERT_TRUE(requested);
    EXPECT_FALSE(requested->code);
    EXPECT_TRUE(std::holds_alternative<webshell::run_event::Exit>(record.events[2]));
}

namespace {

// The real executable, started in a process group of its own from a
// temporary working directory, with its home and XDG directories in there.
class Launched {
public:
    // Environment precedence, lowest first: the inherited environment, then the directory
    // defaults, then the caller's overrides, since later writes into the map win. An override
    // whose value is nullopt removes that variable from the child's environment.
    Launched(const TempDir& dir, std::vector<std::pair<std::string, std::optional<std::string>>> overrides)
        : m_stderr(dir / "stderr.log") {
        for (const char* name : {"home", "config", "data", "cache", "state", "runtime", "work"})
            std::filesystem::create_directories(dir / name);
        // Mode 0700 for the runtime directory, which is the mode XDG_RUNTIME_DIR is required to
        // have.
        std::filesystem::permissions(dir / "runtime", std::filesystem::perms::owner_all);
        overrides.insert(overrides.begin(), {{"HOME", (dir / "home").string()},
                                             {"XDG_CONFIG_HOME", (dir / "config").string()},
                                             {"XDG_DATA_HOME", (dir / "data").string()},
                                             {"XDG_CACHE_HOME", (dir / "cache").string()},
                                             {"XDG_STATE_HOME", (dir / "state").string()},
                                             {"XDG_RUNTIME_DIR", (dir / "runtime").string()},
                                             {"TESSARYN_LOG", "info"}});
        // The inherited environment is copied into a sorted map; entries without '=' are dropped,
        // and if a name appears twice the later entry wins.
        std::map<std::string, std::string> vars;
        for (char** e = environ; *e; ++e) {
            std::string entry(*e);
            auto eq = entry.find('=');
            if (eq != std::string::npos) vars[entry.substr(0, eq)] = entry.substr(eq + 1);
        }
        for (const auto& [name, value] : overrides) {
            if (value) vars[name] = *value;
            else vars.erase(name);
        }
        // envp points into these strings, so entries must stay alive and unchanged until execve.
        std::vector<std::string> entries;
        for (const auto& [name, value] : vars) entries.push_back(name + "=" + value);
        std::vector<char*> envp;
        for (auto& e : entries) envp.push_back(e.data());
        envp.push_back(nullptr);
        // Every string the child needs is built before fork, so between fork and execve the child
        // only makes system calls.
        std::string exe = testing_support::executable().string();
        std::string work = (dir / "work").string(), err = m_stderr.string(), out = (dir / "stdout.log").string();
        char* argv[] = {exe.data(), nullptr};

        m_pid = fork();
        if (m_pid == 0) {
            // setpgid is called in both the child and the parent: whichever runs first creates the
            // group, so kill_group in the destructor reaches the process however the two are
            // scheduled.
            setpgid(0, 0);
            int in = open("/dev/null", O_RDONLY);
            int o = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            int e = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            // If set-up or execve fails, the child ends with 127 through _exit, which skips the
            // exit handlers and stdio buffers it inherited from the test process.
            if (in < 0 || o < 0 || e < 0 || chdir(work.c_str()) != 0) _exit(127);
            dup2(in, 0);
            dup2(o, 1);
            dup2(e, 2);
            execve(exe.c_str(), argv, envp.data());
            _exit(127);
        }
        if (m_pid > 0) setpgid(m_pid, m_pid);
    }

    // Kills the whole group, then reaps the process only if wait() has not already collected its
    // status, since a pid can be reaped only once.
    ~Launched() {
        if (m_pid <= 0) return;
        testing_support::kill_group(m_pid);
        if (!m_status) waitpid(m_pid, nullptr, 0);
    }

    pid_t pid() const { return m_pid; }
    // Rereads the whole stderr log on every call, so polling sees the output as it grows.
    std::string errors() const { return testing_support::read_file(m_stderr); }

    // The wait status once the process has ended, waiting up to `deadline`.
    std::optional<int> wait(std::chrono::milliseconds deadline) {
        testing_support::wait_until(
            [&] {
                int status = 0;
                // WNOHANG checks without blocking; once a status is collected it is kept and
                // returned by later calls without calling waitpid again.
                if (!m_status && waitpid(m_pid, &status, WNOHANG) == m_pid) m_status = status;
                return m_status.has_value();
            },
            deadline);
        return m_status;
    }

private:
    std::filesystem::path m_stderr;
    pid_t m_pid = -1;
    std::optional<int> m_status;
};

// Tests each line's prefix, so matching text in the middle of a line does not count.
bool has_line_starting(const std::string& text, const std::string& start) {
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);)
        if (line.starts_with(start)) return true;
    return false;
}

}  // namespace

TEST(AppExit, ExecutableStopsItsServicesAndEndsCleanlyOnSigterm) {
    TempDir dir;
    Launched app(dir, {});
    ASSERT_GT(app.pid(), 0);
    // Without a web server to start, the start up fails and the window stays.
    ASSERT_TRUE(testing_support::wait_until([&] { return app.errors().find("Startup failed") != std::string::npos; },
                                            std::chrono::seconds(60)))
        << app.errors();
    // A zero deadline only checks that the process is still there after the start-up failure.
    EXPECT_FALSE(app.wait(std::chrono::milliseconds(0))) << "the application ended on its own";
    // The signal goes only to the main pid, not the group, so the test sees how the application
    // itself handles SIGTERM.
    ASSERT_EQ(::kill(app.pid(), SIGTERM), 0);
    auto status = app.wait(std::chrono::seconds(30));
    ASSERT_TRUE(status) << "the application did not end";
    // A normal exit with status 0, rather than death by signal, shows that SIGTERM was turned into
    // an orderly shutdown.
    ASSERT_TRUE(WIFEXITED(*status)) << "status " << *status;
    EXPECT_EQ(WEXITSTATUS(*status), 0);
    auto errors = app.errors();
    auto requested = errors.find("Exit requested, shutting down services...");
    auto stopped = errors.find("All services stopped");
    EXPECT_NE(requested, std::string::npos) << errors;
    EXPECT_NE(stopped, std::string::npos) << errors;
    // The shutdown request must be logged before the services report that they stopped.
    EXPECT_LT(requested, stopped);
}

TEST(AppExit, ExecutableWithoutADisplayEndsWithStatus101) {
    TempDir dir;
    // The two nullopt overrides remove both variables, so the child starts with neither an X11 nor
    // a Wayland display.
    Launched app(dir, {{"DISPLAY", std::nullopt}, {"WAYLAND_DISPLAY", std::nullopt}});
    ASSERT_GT(app.pid(), 0);
    auto status = app.wait(std::chrono::seconds(30));
    ASSERT_TRUE(status) << "the application did not end";
    ASSERT_TRUE(WIFEXITED(*status)) << "status " << *status;
    EXPECT_EQ(WEXITSTATUS(*status), 101);
    EXPECT_TRUE(has_line_starting(app.errors(), "error while building the application:")) << app.errors();
}
