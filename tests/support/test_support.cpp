/*
 * Implements the shared test helpers: temporary directories, scoped changes to the environment and
 * working directory, polling, file writing, and reading process state from /proc. It also captures
 * log records and runs a HeadlessApp on a HeadlessBackend in a thread of its own. A static object
 * switches the log filter to trace and initialises logging during static initialisation.
 * kill_group and GroupGuard use the /proc parsing to wait until a killed group has gone.
 * HeadlessApp's constructor blocks until the loop reports Ready, and stop() asks for an exit and
 * joins the thread.
 */
#include "test_support.hpp"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "headless_backend.hpp"
#include "service_state.hpp"
#include "webshell/log.hpp"

namespace testing_support {

namespace {
// Every record is written, so that tests can look for information records.
struct LogSetup {
    LogSetup() {
        setenv(webshell::log::filter_variable, "trace", 1);
        webshell::log::init();
    }
} log_setup;
}  // namespace

TempDir::TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "tessaryn-test-XXXXXX").string();
    // mkdtemp replaces the XXXXXX in the buffer in place, so the pattern's writable data() is
    // passed rather than a copy.
    m_path = mkdtemp(pattern.data());
}

TempDir::~TempDir() {
    std::error_code ignored;
    // Owner permissions come back first, so a test that made the directory read-only cannot block
    // remove_all. Errors are ignored so the destructor never throws.
    std::filesystem::permissions(m_path, std::filesystem::perms::owner_all, ignored);
    std::filesystem::remove_all(m_path, ignored);
}

ScopedEnv::ScopedEnv(std::initializer_list<std::pair<std::string, std::optional<std::string>>> vars) {
    for (const auto& [name, value] : vars) {
        const char* old = std::getenv(name.c_str());
        // An unset variable is saved as nullopt, so the destructor unsets it again instead of
        // setting it empty.
        m_saved.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
        if (value) setenv(name.c_str(), value->c_str(), 1);
        else unsetenv(name.c_str());
    }
}

ScopedEnv::~ScopedEnv() {
    // Restoring in reverse handles a name listed twice. With {A,"1"},{A,"2"}, the saved values are
    // the original and then "1"; reverse order restores "1" and then the original.
    for (auto it = m_saved.rbegin(); it != m_saved.rend(); ++it) {
        if (it->second) setenv(it->first.c_str(), it->second->c_str(), 1);
        else unsetenv(it->first.c_str());
    }
}

// Polls every 10ms. The final done() after the loop means a condition that became true during the
// last sleep still counts. A zero deadline gives exactly one check.
bool wait_until(const std::function<bool()>& done, std::chrono::milliseconds deadline) {
    auto until = std::chrono::steady_clock::now() + deadline;
    while (std::chrono::steady_clock::now() < until) {
        if (done()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return done();
}

void write_file(const std::filesystem::path& path, const std::string& text) {
    std::filesystem::create_directories(path.parent_path());
    // The temporary stream is closed, and so flushed, at the end of this statement, so the file is
    // complete once the call returns.
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

void write_script(const std::filesystem::path& path, const std::string& text) {
    write_file(path, text);
    // Owner rwx, group r-x, nothing for others.
    std::filesystem::permissions(path, std::filesystem::perms::owner_all | std::filesystem::perms::group_read |
                                           std::filesystem::perms::group_exec);
}

std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream buffer;
    buffer << in.rdbuf();
    return buffer.str();
}

namespace {
// The command name in /proc/<pid>/stat sits in parentheses and may itself contain spaces or ')',
// so parsing starts after the last ')'. The next fields are state, ppid and pgrp. A process that
// has gone leaves empty text and gives nullopt.
std::optional<std::pair<char, pid_t>> state_and_group(pid_t pid) {
    auto text = read_file("/proc/" + std::to_string(pid) + "/stat");
    auto close = text.rfind(')');
    if (close == std::string::npos) return std::nullopt;
    std::istringstream fields(text.substr(close + 1));
    char state;
    pid_t ppid, pgrp;
    if (!(fields >> state >> ppid >> pgrp)) return std::nullopt;
    return std::make_pair(state, pgrp);
}
}  // namespace

bool process_alive(pid_t pid) {
    auto s = state_and_group(pid);
    // State Z (zombie) and X (dead) count as not alive.
    return s && s->first != 'Z' && s->first != 'X';
}

bool group_alive(pid_t pgid) {
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        auto name = entry.path().filename().string();
        // Only all-digit entries in /proc are processes. One that exits during the scan reads as
        // empty and is skipped.
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        auto s = state_and_group(std::stoi(name));
        if (s && s->second == pgid && s->first != 'Z' && s->first != 'X') return true;
    }
    return false;
}

pid_t process_group_of(pid_t pid) {
    auto s = state_and_group(pid);
    return s ? s->second : -1;
}

// WNOHANG never blocks. Nothing is collected if pid has not ended or is not a child of this
// process.
void reap(pid_t pid) { waitpid(pid, nullptr, WNOHANG); }

void kill_group(pid_t pgid) {
    // pgid 0 would signal the caller's own group, and -1 would signal every process it may signal,
    // so values up to 1 are refused.
    if (pgid <= 1) return;
    ::kill(-pgid, SIGKILL);
    wait_until([&] { return !group_alive(pgid); }, std::chrono::seconds(5));
    // Reaped only after the group has gone, so a leader that is a child of the test is collected
    // rather than left as a zombie.
    reap(pgid);
}

ScopedCwd::ScopedCwd(const std::filesystem::path& dir) : m_saved(std::filesystem::current_path()) {
    std::filesystem::current_path(dir);
}

ScopedCwd::~ScopedCwd() {
    std::error_code ignored;
    std::filesystem::current_path(m_saved, ignored);
}

GroupGuard::~GroupGuard() {
    for (auto it = m_groups.rbegin(); it != m_groups.rend(); ++it) kill_group(*it);
}

// Formats each record as level, logger name and payload, separated by spaces. base_sink holds
// mutex_ while sink_it_ runs, so deactivate and snapshot lock that same mutex.
struct LogCapture::Sink : spdlog::sinks::base_sink<std::mutex> {
    std::vector<std::string> lines;
    bool active = true;
    void sink_it_(const spdlog::details::log_msg& msg) override {
        if (!active) return;
        lines.push_back(std::string(spdlog::level::to_string_view(msg.level).data(),
                                    spdlog::level::to_string_view(msg.level).size()) +
                        " " + std::string(msg.logger_name.data(), msg.logger_name.size()) + " " +
                        std::string(msg.payload.data(), msg.payload.size()));
    }
    void flush_() override {}
    void deactivate() {
        std::lock_guard lock(mutex_);
        active = false;
    }
    std::vector<std::string> snapshot() {
        std::lock_guard lock(mutex_);
        return lines;
    }
};

LogCapture::LogCapture() : m_sink(std::make_shared<Sink>()) { webshell::log::add_sink(m_sink); }

// The destructor only switches the sink off, and records that arrive later are dropped.
LogCapture::~LogCapture() { m_sink->deactivate(); }

std::vector<std::string> LogCapture::records() const { return m_sink->snapshot(); }

bool LogCapture::contains(const std::string& text) const {
    for (const auto& line : records())
        if (line.find(text) != std::string::npos) return true;
    return false;
}

struct HeadlessApp::State {
    std::shared_ptr<HeadlessBackend::Record> record = std::make_shared<HeadlessBackend::Record>();
    std::mutex mutex;
    std::vector<std::pair<std::string, nlohmann::json>> events;
    std::promise<void> ready;
};

HeadlessApp::HeadlessApp(bool with_main_window) : m_state(std::make_shared<State>()) {
    webshell::Context context;
    // With a main window, the context gets one default-constructed WindowConfig; without one, it
    // has no windows at all.
    if (with_main_window) context.config.windows.push_back(webshell::WindowConfig{});
    webshell::Builder builder;
    builder.manage<tessaryn::ManagedServiceState>();
    auto built = builder.build(std::move(context), std::make_unique<HeadlessBackend>(m_state->record));
    m_app.emplace(std::move(built).value());
    m_handle.emplace(m_app->handle());
    for (const char* name : {"startup-status", "startup-error"}) {
        // The listeners capture the shared State by value, so they can append events on the loop
        // thread without touching this object.
        m_handle->listen(name, [state = m_state, name = std::string(name)](const nlohmann::json& payload) {
            std::lock_guard lock(state->mutex);
            state->events.emplace_back(name, payload);
        });
    }
    auto ready = m_state->ready.get_future();
    // The loop runs on its own thread. Its Ready event fulfils the promise, and the wait below
    // keeps the constructor from returning before the loop can take work.
    m_loop = std::thread([this, state = m_state] {
        m_app->run([state](const webshell::AppHandle&, webshell::RunEvent event) {
            if (std::holds_alternative<webshell::run_event::Ready>(event)) state->ready.set_value();
        });
    });
    ready.wait();
}

HeadlessApp::~HeadlessApp() { stop(); }

void HeadlessApp::stop() {
    // After the join the thread is no longer joinable, so a second stop(), or the one in the
    // destructor, returns at once.
    if (!m_loop.joinable()) return;
    m_handle->exit(0);
    m_loop.join();
}

std::vector<std::pair<std::string, nlohmann::json>> HeadlessApp::events() const {
    std::lock_guard lock(m_state->mutex);
    return m_state->events;
}

std::vector<std::string> HeadlessApp::navigations() const {
    std::lock_guard lock(m_state->record->mutex);
    return m_state->record->navigations;
}

// These paths come from macros defined for the build.
std::filesystem::path executable() { return TESSARYN_EXECUTABLE; }
std::filesystem::path source_dir() { return TESSARYN_SOURCE_DIR; }
std::filesystem::path fixtures_dir() { return TESSARYN_FIXTURES_DIR; }

}  // namespace testing_support
