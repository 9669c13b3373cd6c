// A seeded random table of PID-file contents naming processes that are not a
// web server left behind by us: live unrelated groups, a zombie, our own
// group, init. None of them may ever be signalled; the file always goes.

#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <cstring>
#include <random>

#include "orphan.hpp"
#include "pid_file.hpp"
#include "test_support.hpp"
#include "webshell/child_process.hpp"

using namespace testing_support;

namespace {

// True when the process is gone or has a SIGKILL pending.
bool kill_pending_or_gone(pid_t pid) {
    if (!process_alive(pid)) return true;
    auto status = read_file("/proc/" + std::to_string(pid) + "/status");
    for (const char* field : {"SigPnd:", "ShdPnd:"}) {
        auto at = status.find(field);
        if (at == std::string::npos) continue;
        auto mask = std::stoull(status.substr(at + std::strlen(field)), nullptr, 16);
        if (mask & (1ull << (SIGKILL - 1))) return true;
    }
    return false;
}

pid_t spawn_group(std::vector<std::string> argv) {
    webshell::SpawnOptions options;
    options.program = argv.front();
    options.args.assign(argv.begin() + 1, argv.end());
    auto child = webshell::ChildProcess::spawn(options);
    EXPECT_TRUE(child.ok());
    return child.ok() ? *child.value().id() : -1;
}

}  // namespace

TEST(OrphanRandom, NothingButOurOrphanedServerIsEverSignalled) {
    TempDir home;
    ScopedEnv env{{"HOME", home.path().string()}, {"XDG_CACHE_HOME", std::nullopt}};
    GroupGuard groups;
    // A sleeping group, a shell whose command line names a server script but
    // whose parent (this test) is alive, and a zombie leading its group.
    pid_t sleeper = spawn_group({"/bin/sleep", "300"});
    write_file(home / "nextjs/apps/local/server.js", "");
    pid_t ours_with_parent = spawn_group({"/bin/sh", "-c", "sleep 300; :", (home / "nextjs/apps/local/server.js").string()});
    pid_t zombie = spawn_group({"/bin/true"});
    for (pid_t g : {sleeper, ours_with_parent, zombie}) groups.add(g);
    ASSERT_TRUE(wait_until([&] { return !process_alive(zombie); }));

    const std::vector<pid_t> targets = {sleeper, ours_with_parent, zombie, getpgrp(), getpid(), 1, 0, -sleeper};
    std::mt19937 random(20261216);
    auto pick = [&](auto& list) { return list[random() % list.size()]; };
    const std::vector<std::string> before = {"", " ", "\n", "\t", "+", "0", "\u00a0"};
    const std::vector<std::string> after = {"", "\n", " ", "\r\n", "x", "\u2003", "0"};
    for (int trial = 0; trial < 200; ++trial) {
        pid_t target = pick(targets);
        std::string text = pick(before) + std::to_string(target) + pick(after);
        write_file(tessaryn::pid_file_path(), text);
        tessaryn::kill_orphaned_server();
        EXPECT_FALSE(std::filesystem::exists(tessaryn::pid_file_path())) << text;
        for (pid_t pid : {sleeper, ours_with_parent}) ASSERT_FALSE(kill_pending_or_gone(pid)) << "after " << text;
    }
    EXPECT_TRUE(process_alive(getpid()));
}
