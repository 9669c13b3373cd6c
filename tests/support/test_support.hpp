#pragma once
// Helpers shared by the tests.

#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <future>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <asio/co_spawn.hpp>
#include <asio/use_future.hpp>
#include <spdlog/sinks/base_sink.h>

#include "webshell/app.hpp"
#include "webshell/runtime.hpp"

namespace testing_support {

// A fresh directory, removed with everything in it at the end of the scope.
class TempDir {
public:
    TempDir();
    ~TempDir();
    const std::filesystem::path& path() const { return m_path; }
    std::filesystem::path operator/(const std::string& name) const { return m_path / name; }

private:
    std::filesystem::path m_path;
};

// Sets (or, with nullopt, unsets) environment variables for a scope.
class ScopedEnv {
public:
    ScopedEnv(std::initializer_list<std::pair<std::string, std::optional<std::string>>> vars);
    ~ScopedEnv();

private:
    std::vector<std::pair<std::string, std::optional<std::string>>> m_saved;
};

// Runs a task on the runtime and waits for its result. The result travels in
// an optional, so that types without a default value (a process handle) work.
template <class T>
T run_task(webshell::Task<T> task) {
    auto boxed = [](webshell::Task<T> inner) -> webshell::Task<std::optional<T>> { co_return co_await std::move(inner); };
    return std::move(*asio::co_spawn(webshell::Runtime::get().executor(), boxed(std::move(task)), asio::use_future).get());
}

// Polls `done` until it holds or the deadline passes; true when it held.
bool wait_until(const std::function<bool()>& done, std::chrono::milliseconds deadline = std::chrono::seconds(10));

// Writes an executable script.
void write_script(const std::filesystem::path& path, const std::string& text);
void write_file(const std::filesystem::path& path, const std::string& text);
std::string read_file(const std::filesystem::path& path);

bool process_alive(pid_t pid);       // exists and is not a zombie
bool group_alive(pid_t pgid);        // some member of the group exists
pid_t process_group_of(pid_t pid);
// Reaps a child of the test process if it has ended (keeps /proc tidy).
void reap(pid_t pid);
// Kills a whole process group and reaps its leader when it is our child.
void kill_group(pid_t pgid);

// Changes the working directory for a scope.
class ScopedCwd {
public:
    explicit ScopedCwd(const std::filesystem::path& dir);
    ~ScopedCwd();

private:
    std::filesystem::path m_saved;
};

// Kills the process groups it was given at the end of the scope, so that a
// failing test leaves nothing running.
class GroupGuard {
public:
    GroupGuard() = default;
    GroupGuard(const GroupGuard&) = delete;
    GroupGuard& operator=(const GroupGuard&) = delete;
    ~GroupGuard();
    void add(pid_t pgid) { m_groups.push_back(pgid); }

private:
    std::vector<pid_t> m_groups;
};

// Log records written while the capture lives.
class LogCapture {
public:
    LogCapture();
    ~LogCapture();
    std::vector<std::string> records() const;  // "<level> <target> <message>"
    bool contains(const std::string& text) const;

private:
    struct Sink;
    std::shared_ptr<Sink> m_sink;
};

// An application on the headless backend: no display, a "main" window whose
// navigations and scripts are recorded, and its event loop on a thread of
// its own. Events emitted through the handle are recorded in order.
class HeadlessApp {
public:
    explicit HeadlessApp(bool with_main_window = true);
    ~HeadlessApp();
    webshell::AppHandle handle() const { return *m_handle; }
    std::vector<std::pair<std::string, nlohmann::json>> events() const;
    std::vector<std::string> navigations() const;
    // Requests an exit and waits for the loop to finish.
    void stop();

private:
    struct State;
    std::shared_ptr<State> m_state;
    std::optional<webshell::App> m_app;
    std::optional<webshell::AppHandle> m_handle;
    std::thread m_loop;
};

// The application's executable and the source tree.
std::filesystem::path executable();
std::filesystem::path source_dir();
std::filesystem::path fixtures_dir();

}  // namespace testing_support
