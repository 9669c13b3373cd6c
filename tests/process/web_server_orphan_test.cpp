// Killing a web server left running by an earlier run. The servers here are
// real processes: a stand-in runtime running <dir>/nextjs/apps/local/server.js,
// with a grandchild in its process group, started through a short-lived shell
// so that its parent is gone, as after a crash of the application.

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <sstream>

#include "orphan.hpp"
#include "pid_file.hpp"
#include "test_support.hpp"
#include "webshell/child_process.hpp"

using namespace testing_support;

namespace {

struct ProcInfo {
    char state;
    pid_t ppid;
    pid_t pgrp;
};

std::optional<ProcInfo> proc_info(pid_t pid) {
    auto text = read_file("/proc/" + std::to_string(pid) + "/stat");
    // The command name in parentheses may itself contain spaces or ')', so parsing starts after
    // the last ')'. For "77 (a) b) S 1 77 …" that gives state 'S', parent 1 and group 77.
    auto close = text.rfind(')');
    if (close == std::string::npos) return std::nullopt;
    std::istringstream fields(text.substr(close + 1));
    ProcInfo info{};
    if (!(fields >> info.state >> info.ppid >> info.pgrp)) return std::nullopt;
    return info;
}

std::vector<std::string> cmdline_of(pid_t pid) {
    auto text = read_file("/proc/" + std::to_string(pid) + "/cmdline");
    std::vector<std::string> args;
    std::istringstream in(text);
    // /proc cmdline separates arguments with NULs and ends with one. "sh\0x\0\0" splits into
    // {"sh", "x", ""}, which keeps a trailing empty argument distinct from none.
    for (std::string arg; std::getline(in, arg, '\0');) args.push_back(arg);
    return args;
}

// True once the process is gone or has a SIGKILL queued: a kill that was
// sent, whether or not it has taken effect yet.
bool kill_sent(pid_t pid) {
    // SigPnd holds the thread's pending signals and ShdPnd the process-wide ones, both as hex
    // masks after a 7-character prefix. SIGKILL is signal 9, so it is bit 8 (0x100).
    if (!process_alive(pid)) return true;
    std::istringstream status(read_file("/proc/" + std::to_string(pid) + "/status"));
    for (std::string line; std::getline(status, line);) {
        if (!line.starts_with("SigPnd:") && !line.starts_with("ShdPnd:")) continue;
        if (std::stoull(line.substr(7), nullptr, 16) & (1ull << (SIGKILL - 1))) return true;
    }
    return false;
}

enum class Parent {
    Exited,           // the starting shell has exited: the server was reparented
    AliveShell,       // the starting shell waits for it
    ReapsNothing,     // the starting shell became `sleep`, which never reaps
    ThisApplication,  // started by the test binary itself
};

enum class Command {
    Server,                // fakebun <script>
    ServerThenOption,      // fakebun <script> --inspect
    ServerThenEmpty,       // fakebun <script> ""
    ScriptIsTheProgram,    // the script path is the program (a link to cat)
    Unrelated,             // sleep 300
};

struct Shape {
    // The default shape (exited parent, own group, plain server command, live leader) is the
    // left-behind server that must be killed.
    Parent parent = Parent::Exited;
    bool own_group = true;
    Command command = Command::Server;
    bool zombie_leader = false;  // the leader is killed alone before the check
};

struct Launched {
    pid_t leader = -1;
    pid_t grandchild = -1;  // -1 when the command keeps none
};

class OrphanedServer : public ::testing::Test {
protected:
    TempDir home;
    ScopedEnv env{{"HOME", home.path().string()}, {"XDG_CACHE_HOME", (home / "cache").string()}};
    LogCapture log;
    GroupGuard groups;

    std::filesystem::path fakebun() const { return home / "fakebun"; }
    std::filesystem::path script() const { return home / "app/nextjs/apps/local/server.js"; }
    std::filesystem::path pid_file() const { return tessaryn::pid_file_path(); }

    Launched launch(const Shape& shape) {
        write_script(fakebun(), "#!/bin/sh\nsleep 300 &\necho $! > \"$0.tmp\" && mv \"$0.tmp\" \"$0.grandchild\"\n"
                                "wait\n");
        std::vector<std::string> command, expected;
        switch (shape.command) {
            case Command::Server:
            case Command::ServerThenOption:
            case Command::ServerThenEmpty:
                write_file(script(), "// server\n");
                command = {fakebun().string(), script().string()};
                if (shape.command == Command::ServerThenOption) command.push_back("--inspect");
                if (shape.command == Command::ServerThenEmpty) command.push_back("");
                // A shebang script's cmdline is the interpreter, then the script path, then its
                // arguments, so /bin/sh is expected first.
                expected = command;
                expected.insert(expected.begin(), "/bin/sh");
                break;
            case Command::ScriptIsTheProgram:
                std::filesystem::create_directories(script().parent_path());
                // A symlink named server.js to /bin/cat gives a process whose argv[0] is the
                // script path; cat blocks reading the FIFO on stdin.
                std::filesystem::create_symlink("/bin/cat", script());
                command = expected = {script().string()};
                break;
            case Command::Unrelated:
                command = expected = {"/bin/sleep", "300"};
                break;
        }
        bool keeps_grandchild = shape.command != Command::ScriptIsTheProgram && shape.command != Command::Unrelated;

        webshell::SpawnOptions options;
        pid_t launcher = -1;
        Launched out;
        if (shape.parent == Parent::ThisApplication) {
            // The test binary spawns the command directly, so the server's parent is this process.
            options.program = command.front();
            options.args.assign(command.begin() + 1, command.end());
            auto child = webshell::ChildProcess::spawn(options);
            EXPECT_TRUE(child.ok());
            if (!child) return out;
            out.leader = *child.value().id();
            groups.add(out.leader);
        } else {
            // stdin is a FIFO held open for reading and writing, so that a
            // server reading it blocks for good.
            auto fifo = home / "stdin";
            ::mkfifo(fifo.c_str(), 0600);
            // setsid puts the server in a new session and process group with itself as leader;
            // without it the server stays in the launching shell's group.
            std::string start = shape.own_group ? "setsid " : "";
            // "wait" keeps the shell alive as parent, "exec sleep 300" leaves a parent that never
            // reaps, and ":" lets the shell exit at once so the server is reparented.
            std::string after = shape.parent == Parent::AliveShell     ? "wait"
                                : shape.parent == Parent::ReapsNothing ? "exec sleep 300"
                                                                       : ":";
            options.program = "/bin/sh";
            // The positional arguments after "sh" are $1 the FIFO and $2 the ready file. After
            // `shift 2`, "$@" is the command; $! is written through a .tmp file and mv for the
            // same reason as the grandchild file.
            options.args = {"-c",
                            "fifo=$1; ready=$2; shift 2\n" + start +
                                "\"$@\" 0<>\"$fifo\" &\necho $! > \"$ready.tmp\" && mv \"$ready.tmp\" \"$ready\"\n" +
                                after,
                            "sh", fifo.string(), (home / "leader").string()};
            options.args.insert(options.args.end(), command.begin(), command.end());
            auto child = webshell::ChildProcess::spawn(options);
            EXPECT_TRUE(child.ok());
            if (!child) return out;
            launcher = *child.value().id();
            groups.add(launcher);
            EXPECT_TRUE(wait_until([&] { return std::filesystem::exists(home / "leader"); }));
            out.leader = std::stoi(read_file(home / "leader"));
            groups.add(out.leader);
        }

        // Running the final program, in its final group, with its grandchild
        // started, reparented when its shell is meant to be gone.
        bool settled = wait_until([&] {
            auto info = proc_info(out.leader);
            return info && cmdline_of(out.leader) == expected && (!shape.own_group || info->pgrp == out.leader) &&
                   (!keeps_grandchild || std::filesystem::exists(fakebun().string() + ".grandchild")) &&
                   (shape.parent != Parent::Exited || info->ppid != launcher);
        });
        EXPECT_TRUE(settled) << "server " << out.leader << " did not start as expected";
        // The launching shell is a child of the test and stays a zombie until reaped.
        if (shape.parent == Parent::Exited) reap(launcher);
        if (keeps_grandchild && settled) out.grandchild = std::stoi(read_file(fakebun().string() + ".grandchild"));
        // Under a parent that never reaps, killing the leader alone leaves a zombie whose group
        // still holds the live grandchild.
        if (shape.zombie_leader) {
            ::kill(out.leader, SIGKILL);
            EXPECT_TRUE(wait_until([&] {
                auto info = proc_info(out.leader);
                return info && info->state == 'Z';
            }));
        }
        return out;
    }

    std::string kill_record(pid_t pid) const {
        return "info tessaryn_vanta_desktop_lib Found stale PID file with pid " + std::to_string(pid) +
               ", sending SIGKILL to process group";
    }

    void expect_killed(const Launched& server) {
        // Besides the group and grandchild dying, exactly one kill record for this leader must be
        // logged.
        EXPECT_TRUE(wait_until([&] { return !group_alive(server.leader); })) << "group " << server.leader;
        if (server.grandchild > 0) {
            EXPECT_FALSE(process_alive(server.grandchild));
        }
        auto records = log.records();
        EXPECT_EQ(std::count(records.begin(), records.end(), kill_record(server.leader)), 1);
    }

    void expect_untouched(const Launched& server, bool leader_is_zombie = false) {
        // A zombie leader already received SIGKILL during launch, so only its grandchild is
        // checked.
        if (!leader_is_zombie) {
            EXPECT_FALSE(kill_sent(server.leader)) << "server " << server.leader;
        }
        if (server.grandchild > 0) {
            EXPECT_FALSE(kill_sent(server.grandchild)) << "grandchild " << server.grandchild;
        }
        EXPECT_FALSE(log.contains("Found stale PID file"));
    }
};

// ---- What the PID file says ----------------------------------------------

struct Content {
    std::string name;
    std::string text;  // "{pid}": the server's pid, "{pgrp}": our group, "{self}": our pid
    bool killed;
    bool file_remains = false;
    bool as_directory = false;  // the PID file's path is a directory
};

void PrintTo(const Content& c, std::ostream* os) { *os << c.name; }

class PidFileContent : public OrphanedServer, public ::testing::WithParamInterface<Content> {};

std::string substitute(std::string text, pid_t server) {
    using Key = std::pair<std::string_view, pid_t>;
    // Every occurrence is replaced. "{pid} {pid}" with a server pid of 4321 becomes "4321 4321".
    for (auto [key, value] : {Key{"{pid}", server}, Key{"{pgrp}", getpgrp()}, Key{"{self}", getpid()}}) {
        for (auto at = text.find(key); at != std::string::npos; at = text.find(key))
            text.replace(at, key.size(), std::to_string(value));
    }
    return text;
}

TEST_P(PidFileContent, KillsOnlyANamedServerAndRemovesAnyReadableFile) {
    const auto& c = GetParam();
    auto server = launch({});
    ASSERT_GT(server.grandchild, 0);
    auto text = substitute(c.text, server.leader);
    // The Directory case puts a directory where the PID file goes, so the file cannot be read as
    // text.
    if (c.as_directory) std::filesystem::create_directories(pid_file());
    else write_file(pid_file(), text);

    tessaryn::kill_orphaned_server();

    if (c.killed) expect_killed(server);
    else expect_untouched(server);
    // Readable files are removed whether or not they named a server; the invalid UTF-8 cases and
    // the directory remain as they were.
    if (!c.file_remains) EXPECT_FALSE(std::filesystem::exists(pid_file()));
    else if (c.as_directory) EXPECT_TRUE(std::filesystem::is_directory(pid_file()));
    else EXPECT_EQ(read_file(pid_file()), text);
}

using namespace std::string_literals;

// Leading and trailing whitespace, including Unicode whitespace such as U+0085, U+3000 and U+2028,
// and a single '+' are accepted. A zero-width space, a NUL, two numbers, values above the int32
// range, negatives, 0, 1, the test's own group and its own pid all lead to no kill.
INSTANTIATE_TEST_SUITE_P(
    Contents, PidFileContent,
    ::testing::Values(
        Content{"Plain", "{pid}", true}, Content{"TrailingNewline", "{pid}\n", true},
        Content{"Padded", " {pid} ", true}, Content{"PlusSign", "+{pid}", true},
        Content{"VerticalTabAndNextLine", "\v{pid}\u0085", true},
        Content{"IdeographicSpaceAndLineSeparator", "\u3000{pid}\u2028", true},
        Content{"NotANumber", "abc", false}, Content{"TwoNumbers", "{pid} {pid}", false},
        Content{"Empty", "", false}, Content{"PastInt32", "2147483648", false},
        Content{"PlusMinus", "+-{pid}", false}, Content{"Negative", "-{pid}", false},
        Content{"Zero", "0", false}, Content{"Init", "1", false}, Content{"OwnGroup", "{pgrp}", false},
        Content{"OwnPid", "{self}", false}, Content{"NulAfterNumber", "{pid}\0"s, false},
        Content{"ZeroWidthSpace", "\u200b{pid}", false},
        Content{"InvalidUtf8", "\xff{pid}", false, true}, Content{"TruncatedSequence", "{pid}\xe2\x80", false, true},
        Content{"EncodedSurrogate", "\xed\xa0\x80{pid}", false, true},
        Content{"Directory", "", false, true, true}),
    [](const auto& info) { return info.param.name; });

// Without a PID file nothing is logged and nothing is created.
TEST_F(OrphanedServer, MissingFileIsNoError) {
    tessaryn::kill_orphaned_server();
    EXPECT_FALSE(std::filesystem::exists(pid_file()));
    EXPECT_FALSE(log.contains("Found stale PID file"));
}

// ---- Which processes count as a server left behind ------------------------

struct ShapeCase {
    std::string name;
    Shape shape;
    bool killed;
};

void PrintTo(const ShapeCase& c, std::ostream* os) { *os << c.name; }

class ServerShape : public OrphanedServer, public ::testing::WithParamInterface<ShapeCase> {};

TEST_P(ServerShape, KilledOnlyWhenLeftBehind) {
    const auto& c = GetParam();
    auto server = launch(c.shape);
    ASSERT_GT(server.leader, 0);
    // The PID file names the leader directly, so only the process's shape decides the outcome.
    tessaryn::write_pid_file(static_cast<std::uint32_t>(server.leader));

    tessaryn::kill_orphaned_server();

    if (c.killed) expect_killed(server);
    else expect_untouched(server, c.shape.zombie_leader);
    EXPECT_FALSE(std::filesystem::exists(pid_file()));
}

// A server is killed when its parent is gone or is some other program, even with a trailing empty
// argument or with the script as the program. It is spared when its parent is this application,
// when it does not lead its group, when the script is not the last argument, when the program is
// unrelated, or when the leader is a zombie.
INSTANTIATE_TEST_SUITE_P(
    Shapes, ServerShape,
    ::testing::Values(
        ShapeCase{"ParentExited", {}, true},
        ShapeCase{"ParentAliveButAnotherProgram", {.parent = Parent::AliveShell}, true},
        ShapeCase{"TrailingEmptyArgument", {.command = Command::ServerThenEmpty}, true},
        ShapeCase{"ScriptIsTheProgram", {.command = Command::ScriptIsTheProgram}, true},
        ShapeCase{"ParentIsThisApplication", {.parent = Parent::ThisApplication}, false},
        ShapeCase{"NotLeadingItsGroup", {.own_group = false}, false},
        ShapeCase{"ScriptNotLastArgument", {.command = Command::ServerThenOption}, false},
        ShapeCase{"UnrelatedProgram", {.command = Command::Unrelated}, false},
        ShapeCase{"ZombieLeaderWithLiveGroup", {.parent = Parent::ReapsNothing, .zombie_leader = true}, false}),
    [](const auto& info) { return info.param.name; });

}  // namespace
