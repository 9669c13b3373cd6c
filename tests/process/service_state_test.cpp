// Shutdown of the recorded servers and the server PID file, with real child
// processes that each lead their own process group.

#include <gtest/gtest.h>

#include <signal.h>

#include "pid_file.hpp"
#include "service_state.hpp"
#include "test_support.hpp"

using namespace testing_support;
using tessaryn::ManagedServiceState;

namespace {

// A server that ignores SIGTERM and keeps a grandchild in its group. It
// writes `ready` once its trap is in place.
webshell::ChildProcess stubborn_server(const TempDir& dir, const std::string& name) {
    // The script ignores SIGTERM with trap '' TERM, and the background sleep inherits that ignored
    // disposition. The later checks that every process dies therefore pass only if the shutdown
    // sends a signal that cannot be ignored.
    auto script = dir / (name + ".sh");
    // Inside the script "$0" is the script's own path, so the grandchild pid and the ready marker
    // land beside it as <name>.sh.grandchild and <name>.sh.ready.
    write_script(script, "#!/bin/sh\ntrap '' TERM\nsleep 300 &\necho $! > \"$0.grandchild\"\n"
                         "touch \"$0.ready\"\nwhile :; do sleep 1; done\n");
    webshell::SpawnOptions options;
    options.program = script;
    auto child = webshell::ChildProcess::spawn(options);
    EXPECT_TRUE(child.ok());
    // Waiting for the marker makes sure the trap is installed before any test signals the group; a
    // signal sent earlier could end the shell by default action.
    EXPECT_TRUE(wait_until([&] { return std::filesystem::exists(script.string() + ".ready"); }));
    return std::move(child).value();
}

pid_t grandchild_of(const TempDir& dir, const std::string& name) {
    // The file holds the `echo $!` output with its trailing newline, which std::stoi stops at.
    return std::stoi(read_file(dir / (name + ".sh.grandchild")));
}

class ServiceShutdown : public ::testing::Test {
protected:
    TempDir home;
    // With HOME pointing at the temp dir and XDG_CACHE_HOME unset, the PID file resolves to
    // <home>/.cache/com.tessaryn.desktop/server.pid, as the PidFile test below checks.
    ScopedEnv env{{"HOME", home.path().string()}, {"XDG_CACHE_HOME", std::nullopt}};
    HeadlessApp app;
    LogCapture log;

    // Shutdown is driven through the application's run-event handler with an ExitRequested event,
    // the same entry a real exit request takes.
    void exit_requested() { tessaryn::on_run_event(app.handle(), webshell::run_event::ExitRequested{}); }
    // Only the three shutdown messages are kept, so other log records cannot disturb the exact
    // comparisons.
    std::vector<std::string> shutdown_records() {
        std::vector<std::string> out;
        for (auto& r : log.records())
            if (r.find("Exit requested") != std::string::npos || r.find("Killing server") != std::string::npos ||
                r.find("All services stopped") != std::string::npos)
                out.push_back(r);
        return out;
    }
};

}  // namespace

TEST_F(ServiceShutdown, EmptyRegistryOnlyLogs) {
    // With no server registered the PID file must survive unchanged; 812 only has to be
    // recognisable when read back.
    tessaryn::write_pid_file(812);
    exit_requested();
    EXPECT_EQ(shutdown_records(), (std::vector<std::string>{
                                      "info tessaryn_vanta_desktop_lib Exit requested, shutting down services...",
                                      "info tessaryn_vanta_desktop_lib All services stopped"}));
    EXPECT_EQ(read_file(tessaryn::pid_file_path()), "812");  // left alone
}

TEST_F(ServiceShutdown, StopsWebServerGroupThenEngineGroup) {
    auto server = stubborn_server(home, "server");
    auto engine = stubborn_server(home, "engine");
    pid_t server_pid = *server.id(), engine_pid = *engine.id();
    pid_t server_grandchild = grandchild_of(home, "server"), engine_grandchild = grandchild_of(home, "engine");
    // Each stub leads its own group and its grandchild shares that group, so a group kill reaches
    // the grandchild too.
    EXPECT_EQ(process_group_of(server_pid), server_pid);
    EXPECT_EQ(process_group_of(server_grandchild), server_pid);
    tessaryn::write_pid_file(static_cast<std::uint32_t>(server_pid));
    {
        // The guard is released at the closing brace, so the state is not held locked while the
        // shutdown runs.
        auto state = app.handle().state<ManagedServiceState>().lock();
        state->server_process = std::move(server);
        state->pseudo_process = std::move(engine);
    }

    exit_requested();

    auto records = shutdown_records();
    // Four records are expected: exit requested, one kill per group, then all stopped. Index 1
    // before index 2 shows the web server's group is killed before the engine's.
    ASSERT_EQ(records.size(), 4u);
    EXPECT_EQ(records[1], "info tessaryn_vanta_desktop_lib Killing server process group (pid " +
                              std::to_string(server_pid) + ")");
    EXPECT_EQ(records[2], "info tessaryn_vanta_desktop_lib Killing server process group (pid " +
                              std::to_string(engine_pid) + ")");
    // Stopping a registered server also removes the PID file, unlike the empty case above.
    EXPECT_FALSE(std::filesystem::exists(tessaryn::pid_file_path()));
    for (pid_t pid : {server_pid, engine_pid, server_grandchild, engine_grandchild}) {
        EXPECT_TRUE(wait_until([&] { return !process_alive(pid); })) << pid;
    }
    // The registry keeps its handles after the stop.
    EXPECT_TRUE(app.handle().state<ManagedServiceState>().lock()->server_process.has_value());
    // Both stubs are direct children of the test process and stay zombies until reaped here.
    reap(server_pid);
    reap(engine_pid);
}

// /bin/true exits at once, so the registered handle refers to a child that is dead but not yet
// reaped; killing its group must not turn the shutdown into an error.
TEST_F(ServiceShutdown, ChildThatAlreadyExitedIsNoError) {
    webshell::SpawnOptions options;
    options.program = "/bin/true";
    auto child = webshell::ChildProcess::spawn(options);
    ASSERT_TRUE(child.ok());
    pid_t pid = *child.value().id();
    ASSERT_TRUE(wait_until([&] { return !process_alive(pid); }));
    app.handle().state<ManagedServiceState>().lock()->server_process = std::move(child).value();
    tessaryn::write_pid_file(static_cast<std::uint32_t>(pid));
    exit_requested();
    EXPECT_TRUE(log.contains("All services stopped"));
    EXPECT_FALSE(std::filesystem::exists(tessaryn::pid_file_path()));
    reap(pid);
}

TEST(PidFile, DecimalWithoutTerminatorReplacingOldContent) {
    TempDir home;
    ScopedEnv env{{"HOME", home.path().string()}, {"XDG_CACHE_HOME", std::nullopt}};
    // The file is written as bare decimal with no newline, and a second write replaces the old
    // content rather than appending.
    EXPECT_EQ(tessaryn::pid_file_path(), home / ".cache/com.tessaryn.desktop/server.pid");
    tessaryn::write_pid_file(812);
    EXPECT_EQ(read_file(tessaryn::pid_file_path()), "812");
    tessaryn::write_pid_file(42);
    EXPECT_EQ(read_file(tessaryn::pid_file_path()), "42");
}

TEST(PidFile, LocationFollowsCacheHomeOrTemporaryDirectory) {
    TempDir dir;
    {
        // XDG_CACHE_HOME takes precedence over HOME, even when HOME names a directory that does
        // not exist.
        ScopedEnv env{{"HOME", "/nonexistent-home"}, {"XDG_CACHE_HOME", dir.path().string()}};
        EXPECT_EQ(tessaryn::pid_file_path(), dir / "com.tessaryn.desktop/server.pid");
    }
    {
        ScopedEnv env{{"HOME", std::nullopt}, {"XDG_CACHE_HOME", std::nullopt}, {"TMPDIR", dir.path().string()}};
        EXPECT_EQ(tessaryn::pid_file_path(), dir / "com.tessaryn.desktop/server.pid");
        EXPECT_TRUE(std::filesystem::is_directory(dir / "com.tessaryn.desktop"));
    }
}
