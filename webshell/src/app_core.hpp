#pragma once
// The neutral core behind App and AppHandle: windows, listeners, the IPC
// dispatch and the run-event sequence. Main-thread state is touched only on
// the main thread; what handles reach from other threads is locked.

#include <atomic>
#include <map>
#include <mutex>
#include <set>
#include <typeindex>

#include "webshell/app.hpp"
#include "webshell/backend.hpp"

namespace webshell::detail {

struct PageListener {
    std::uint32_t id;
    std::string event;
    std::uint32_t handler;  // callback id in the page's bridge
};

class AppCore : public BackendHost, public std::enable_shared_from_this<AppCore> {
public:
    AppCore(Context context, std::unique_ptr<Backend> backend);
    ~AppCore() override;

    AppHandle handle() { return AppHandle(shared_from_this()); }
    Backend& backend() { return *m_backend; }
    const Context& context() const { return m_context; }

    // Assembly, before the loop runs.
    std::vector<std::unique_ptr<Plugin>> plugins;
    std::map<std::type_index, std::shared_ptr<void>> states;
    std::function<Result<void>(App&)> setup;
    CommandRegistry commands;
    App* app = nullptr;

    int run(RunCallback callback);

    // Thread-safe.
    void emit(std::string_view event, const nlohmann::json& payload, std::string_view only_window = {});
    std::uint32_t listen(std::string event, std::function<void(const nlohmann::json&)> fn);
    bool has_window(std::string_view label);
    std::vector<std::string> window_labels();
    void request_exit(std::optional<int> code, bool restart = false);

    // Calls `notify` once the page of `window` listens to `event` (at once
    // when it already does). Thread-safe.
    void on_page_listening(const std::string& window, const std::string& event, std::function<void()> notify);

    // Main thread: page listeners of the event commands.
    std::uint32_t add_page_listener(std::string_view window, std::string event, std::uint32_t handler);
    void remove_page_listener(std::string_view window, std::uint32_t id);
    // Main thread: answers a bridge callback in a window's page.
    void call_back(std::string_view window, std::uint32_t callback, const nlohmann::json& value);

    // BackendHost
    void on_ready() override;
    void on_window_destroyed(std::string_view label) override;
    void on_quit_requested() override;
    void on_page_committed(std::string_view label) override;
    void on_ipc_message(std::string_view label, std::string_view document_url,
                        std::string_view committed_url, std::string_view message) override;
    const AssetTable& assets() const override { return m_context.assets; }

private:
    void exit_on_main(std::optional<int> code);

    Context m_context;
    std::unique_ptr<Backend> m_backend;
    RunCallback m_run_callback;

    std::mutex m_windows_mutex;
    std::set<std::string, std::less<>> m_windows;

    std::map<std::string, std::vector<PageListener>, std::less<>> m_page_listeners;  // main thread
    std::uint32_t m_next_page_listener = 1;

    std::mutex m_listeners_mutex;
    std::multimap<std::string, std::pair<std::uint32_t, std::function<void(const nlohmann::json&)>>> m_listeners;
    std::uint32_t m_next_listener = 1;

    std::mutex m_listening_mutex;
    std::set<std::pair<std::string, std::string>> m_listening;  // (window, event) of current pages
    std::vector<std::tuple<std::string, std::string, std::function<void()>>> m_listening_waiters;

    bool m_exiting = false;  // main thread
    int m_exit_code = 0;
    std::atomic<bool> m_restart{false};
};

// Checks an event name: letters, digits, '-', '/', ':' and '_', not empty.
bool valid_event_name(std::string_view name);

}  // namespace webshell::detail
