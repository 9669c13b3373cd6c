/*
 * Starts child programs with posix_spawn and follows them through a Linux process descriptor
 * (pidfd). spawn builds argv from the program path and arguments, merges the override variables
 * into the inherited environment, unblocks all signals and resets five of them to their default
 * action, then opens a pidfd for the new pid. A ChildProcess owns that descriptor and closes it
 * when destroyed or move-assigned. kill signals by pid. wait suspends a coroutine until the
 * descriptor is readable and reaps the child with waitid; after that, id, kill and wait all treat
 * the child as reaped.
 */
#include "webshell/child_process.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <asio/posix/stream_descriptor.hpp>
#include <asio/use_awaitable.hpp>

// The process's own environment: the base that environment_with copies from.
extern char** environ;

#ifndef P_PIDFD
// The waitid id type that selects a process by its pidfd, defined here when the system headers
// lack it.
#define P_PIDFD 3
#endif

namespace webshell {
namespace {

// The inherited environment with the overrides applied, as "NAME=value".
std::vector<std::string> environment_with(const std::vector<std::pair<std::string, std::string>>& env) {
    std::vector<std::string> out;
    // An inherited entry is dropped when its name equals any override key. With PATH=/bin
    // inherited and {PATH, /usr/bin} given, only PATH=/usr/bin remains, appended after the kept
    // entries.
    for (char** e = environ; *e; ++e) {
        std::string_view entry(*e);
        // An entry without '=' gets npos from find, so the whole entry counts as its name.
        auto name = entry.substr(0, entry.find('='));
        bool replaced = false;
        for (const auto& [key, value] : env) replaced = replaced || key == name;
        if (!replaced) out.emplace_back(entry);
    }
    // Overrides are appended in the order given; a key listed twice yields two entries.
    for (const auto& [key, value] : env) out.push_back(key + "=" + value);
    return out;
}

// posix_spawn's attributes and file actions, released on every path.
struct SpawnSetup {
    posix_spawnattr_t attr;
    posix_spawn_file_actions_t actions;
    SpawnSetup() { posix_spawnattr_init(&attr); posix_spawn_file_actions_init(&actions); }
    ~SpawnSetup() { posix_spawnattr_destroy(&attr); posix_spawn_file_actions_destroy(&actions); }
};

}  // namespace

// Gives strerror's text followed by the number; for ENOENT that is the usual text then "(os error
// 2)".
std::string SystemError::message() const {
    return std::string(std::strerror(code)) + " (os error " + std::to_string(code) + ")";
}

Result<ChildProcess, SystemError> ChildProcess::spawn(const SpawnOptions& options) {
    SpawnSetup setup;
    // SETSIGMASK with an empty set leaves no signal blocked in the child. SETSIGDEF resets the
    // five listed signals to their default action, so a mask or dispositions set in this process
    // do not carry over.
    short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
    sigset_t empty, defaults;
    sigemptyset(&empty);
    sigemptyset(&defaults);
    for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGPIPE, SIGCHLD}) sigaddset(&defaults, sig);
    posix_spawnattr_setsigmask(&setup.attr, &empty);
    posix_spawnattr_setsigdefault(&setup.attr, &defaults);
    // With pgroup 0 the child leads a new process group whose id equals its own pid.
    if (options.own_process_group) {
        flags |= POSIX_SPAWN_SETPGROUP;
        posix_spawnattr_setpgroup(&setup.attr, 0);
    }
    posix_spawnattr_setflags(&setup.attr, flags);
    // The chdir runs in the child before exec, and this process's working directory is left
    // untouched.
    if (options.cwd) posix_spawn_file_actions_addchdir_np(&setup.actions, options.cwd->c_str());

    // argv[0] is the program path itself, followed by the caller's arguments and then a
    // terminating null.
    std::vector<std::string> args{options.program.string()};
    args.insert(args.end(), options.args.begin(), options.args.end());
    std::vector<char*> argv;
    // These pointers point into args and env, which must stay alive until posix_spawn returns.
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    auto env = environment_with(options.env);
    std::vector<char*> envp;
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);

    pid_t pid = -1;
    // posix_spawn reports failure through its return value, not errno, so rc becomes the
    // SystemError code.
    int rc = posix_spawn(&pid, options.program.c_str(), &setup.actions, &setup.attr,
                         argv.data(), envp.data());
    if (rc != 0) return SystemError{rc};
    // pidfd_open is called through syscall. If it fails, pidfd stays negative and the child is
    // still returned, but wait then answers with an error.
    int pidfd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
    // Close-on-exec keeps this descriptor out of programs spawned later.
    if (pidfd >= 0) fcntl(pidfd, F_SETFD, FD_CLOEXEC);
    return ChildProcess(pid, pidfd);
}

// A moved-from object holds pid and pidfd of -1, so its id() is empty and its destructor closes
// nothing.
ChildProcess::ChildProcess(ChildProcess&& other) noexcept
    : m_pid(std::exchange(other.m_pid, -1)),
      m_pidfd(std::exchange(other.m_pidfd, -1)),
      m_reaped(other.m_reaped) {}

ChildProcess& ChildProcess::operator=(ChildProcess&& other) noexcept {
    if (this != &other) {
        // The descriptor held before the move is closed first; the pid needs no release.
        if (m_pidfd >= 0) close(m_pidfd);
        m_pid = std::exchange(other.m_pid, -1);
        m_pidfd = std::exchange(other.m_pidfd, -1);
        m_reaped = other.m_reaped;
    }
    return *this;
}

ChildProcess::~ChildProcess() {
    if (m_pidfd >= 0) close(m_pidfd);
}

// No id once reaped, because the pid may then belong to an unrelated process.
std::optional<pid_t> ChildProcess::id() const {
    if (m_pid <= 0 || m_reaped) return std::nullopt;
    return m_pid;
}

// Sends SIGKILL by pid and does not reap; wait must still be awaited to collect the status.
Result<void> ChildProcess::kill() {
    if (!id()) return make_error("the child process has already been reaped");
    if (::kill(m_pid, SIGKILL) != 0) return make_error(SystemError{errno}.message());
    return {};
}

Task<Result<ExitStatus>> ChildProcess::wait() {
    if (!id()) co_return make_error("the child process has already been reaped");
    if (m_pidfd < 0) co_return make_error("no process descriptor for the child");
    // The asio descriptor takes ownership of this duplicate and closes it, which leaves m_pidfd
    // open for waitid below.
    int fd = dup(m_pidfd);
    if (fd < 0) co_return make_error(SystemError{errno}.message());
    // The copy shares the pidfd's file status: it is non-blocking from here
    // on, so a wake-up before the exit is answered by waiting again.
    asio::posix::stream_descriptor readable(co_await asio::this_coro::executor, fd);
    siginfo_t info{};
    // A pidfd becomes readable once the process exits. waitid with WNOHANG then collects the
    // status, and a zero si_pid means the child was not yet waitable, so the loop waits again.
    for (;;) {
        co_await readable.async_wait(asio::posix::stream_descriptor::wait_read, asio::use_awaitable);
        info = siginfo_t{};
        if (waitid(static_cast<idtype_t>(P_PIDFD), static_cast<id_t>(m_pidfd), &info, WEXITED | WNOHANG) != 0) {
            if (errno == EAGAIN || errno == EINTR) continue;
            co_return make_error(SystemError{errno}.message());
        }
        if (info.si_pid != 0) break;
    }
    // From here on, id, kill and wait all refuse.
    m_reaped = true;
    ExitStatus status;
    // CLD_EXITED puts the exit code in si_status. Every other code puts the signal number there,
    // so after kill() the status's signal equals SIGKILL.
    if (info.si_code == CLD_EXITED) status.code = info.si_status;
    else status.signal = info.si_status;
    co_return status;
}

}  // namespace webshell
