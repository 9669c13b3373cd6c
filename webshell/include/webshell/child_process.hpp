#pragma once
// Child processes started with posix_spawn. A handle keeps the process id and
// a pidfd; releasing it neither waits for nor stops the process.

#include <sys/types.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "webshell/result.hpp"
#include "webshell/runtime.hpp"

namespace webshell {

// An operating-system error: its description followed by " (os error N)".
struct SystemError {
    int code = 0;
    std::string message() const;
};

struct SpawnOptions {
    std::filesystem::path program;            // run as given: no search path
    std::vector<std::string> args;            // without the program itself
    std::optional<std::filesystem::path> cwd;  // inherited when absent
    // Set on top of the inherited environment, in order; a variable here
    // replaces an inherited one of the same name.
    std::vector<std::pair<std::string, std::string>> env;
    bool own_process_group = true;  // setpgid(0, 0) before the exec
};

struct ExitStatus {
    int code = 0;     // exit code when exited
    int signal = 0;   // terminating signal, or 0
    bool success() const { return signal == 0 && code == 0; }
};

class ChildProcess {
public:
    static Result<ChildProcess, SystemError> spawn(const SpawnOptions& options);

    ChildProcess(ChildProcess&&) noexcept;
    ChildProcess& operator=(ChildProcess&&) noexcept;
    ~ChildProcess();

    // The process id while the child has not been reaped.
    std::optional<pid_t> id() const;
    // Sends SIGKILL to the child itself; fails once it has been reaped.
    Result<void> kill();
    // Waits for the child to end and reaps it, holding no thread meanwhile.
    Task<Result<ExitStatus>> wait();

private:
    ChildProcess(pid_t pid, int pidfd) : m_pid(pid), m_pidfd(pidfd) {}

    pid_t m_pid = -1;
    int m_pidfd = -1;
    bool m_reaped = false;
};

}  // namespace webshell
