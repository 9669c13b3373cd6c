/*
 * Implements the public handles, the command registry, the Builder and App on top of a shared
 * detail::AppCore, along with the core's loop callbacks. build moves the builder's parts into a
 * new core, registers built-in commands, then initialises each plugin. The backend calls into the
 * core for readiness, IPC messages, page commits and window closes, and other threads reach the
 * main thread through backend().post. Exit runs through exit_on_main, which closes every window
 * and quits the loop, after which run reports Exit and may re-execute the program.
 */
#include "app_core.hpp"

#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <iterator>

#include <asio/experimental/awaitable_operators.hpp>
#include <asio/experimental/concurrent_channel.hpp>
#include <asio/steady_timer.hpp>
#include <asio/use_awaitable.hpp>

#include "core_commands.hpp"
#include "event_commands.hpp"
#include "ipc_request.hpp"
#include "webshell/dirs.hpp"
#include "webshell/log.hpp"

namespace webshell {

std::unique_ptr<Backend> make_platform_backend(const Config& config);  // src/<platform>/

// ---- Window / AppHandle ----------------------------------------------------

Result<void> Window::navigate(const std::string& url) const {
    // Only the window's existence is checked on the calling thread; the navigation runs later on
    // the main thread and its result is discarded, so success here means the request was queued.
    if (!m_core->has_window(m_label)) return make_error("window not found");
    m_core->backend().post([core = m_core, label = m_label, url] {
        (void)core->backend().navigate(label, url);
    });
    return {};
}

void AppHandle::emit(std::string_view event, const nlohmann::json& payload) const {
    m_core->emit(event, payload);
}

std::uint32_t AppHandle::listen(std::string event, std::function<void(const nlohmann::json&)> fn) const {
    return m_core->listen(std::move(event), std::move(fn));
}

std::optional<Window> AppHandle::get_window(std::string_view label) const {
    if (!m_core->has_window(label)) return std::nullopt;
    return Window(m_core, std::string(label));
}

// Resolves true when the page of `window` starts listening to `event` before `timeout`, and false
// when the timer fires first.
Task<bool> AppHandle::page_listening(std::string window, std::string event,
                                     std::chrono::milliseconds timeout) const {
    using namespace asio::experimental::awaitable_operators;
    auto executor = co_await asio::this_coro::executor;
    // A buffered, thread-safe channel: the signal is kept even when it comes
    // from the main thread before this task waits for it.
    auto heard = std::make_shared<asio::experimental::concurrent_channel<void(asio::error_code, bool)>>(executor, 1);
    // When the page already listens, notify runs inside this call, before the wait below starts.
    m_core->on_page_listening(window, event, [heard] { heard->try_send(asio::error_code{}, true); });
    asio::steady_timer timer(executor, timeout);
    auto first = co_await (heard->async_receive(asio::use_awaitable) || timer.async_wait(asio::use_awaitable));
    co_return first.index() == 0;
}

Result<std::filesystem::path> AppHandle::resource_dir() const {
    if (auto dir = m_core->backend().resource_dir()) return *dir;
    return make_error("the application has no resource directory");
}

const Config& AppHandle::config() const { return m_core->context().config; }
void AppHandle::exit(int code) const { m_core->request_exit(code); }
void AppHandle::restart() const { m_core->request_exit(0, /*restart=*/true); }

// An unmanaged type is a programming error: the process prints the type name and aborts instead of
// returning null.
void* AppHandle::state_ptr(std::type_index type) const {
    auto it = m_core->states.find(type);
    if (it == m_core->states.end()) {
        std::fprintf(stderr, "state not managed: %s\n", type.name());
        std::abort();
    }
    return it->second.get();
}

Plugin* AppHandle::plugin_ptr(std::string_view name) const {
    for (auto& p : m_core->plugins)
        if (p->name() == name) return p.get();
    return nullptr;
}

// ---- CommandRegistry ---------------------------------------------------------

void CommandRegistry::add(std::string_view ns, std::string_view name, Command command) {
    // Keys take the form plugin:<ns>|<name>, e.g. add("dialog", "open") stores
    // "plugin:dialog|open", the form the ACL keys use; an existing key is replaced.
    m_commands["plugin:" + std::string(ns) + "|" + std::string(name)] = std::move(command);
}

const Command* CommandRegistry::find(std::string_view key) const {
    auto it = m_commands.find(key);
    return it == m_commands.end() ? nullptr : &it->second;
}

// ---- Builder / App -------------------------------------------------------------

struct Builder::Parts {
    std::vector<std::unique_ptr<Plugin>> plugins;
    std::map<std::type_index, std::shared_ptr<void>> states;
    std::function<Result<void>(App&)> setup;
};

Builder::Builder() : m_parts(std::make_unique<Parts>()) {}
Builder::~Builder() = default;
Builder::Builder(Builder&&) noexcept = default;

Builder& Builder::plugin(std::unique_ptr<Plugin> plugin) {
    m_parts->plugins.push_back(std::move(plugin));
    return *this;
}

Builder& Builder::manage_erased(std::type_index type, std::shared_ptr<void> value) {
    // emplace keeps the first value stored for a type, so a second manage of the same type is
    // ignored.
    m_parts->states.emplace(type, std::move(value));
    return *this;
}

Builder& Builder::setup(std::function<Result<void>(App&)> hook) {
    m_parts->setup = std::move(hook);
    return *this;
}

Result<App> Builder::build(Context context) {
    auto backend = make_platform_backend(context.config);
    if (!backend) return make_error("cannot open a display");
    return build(std::move(context), std::move(backend));
}

Result<App> Builder::build(Context context, std::unique_ptr<Backend> backend) {
    if (!backend) return make_error("no platform backend");
    auto core = std::make_shared<detail::AppCore>(std::move(context), std::move(backend));
    core->plugins = std::move(m_parts->plugins);
    core->states = std::move(m_parts->states);
    core->setup = std::move(m_parts->setup);
    // Built-in commands are registered before any plugin, so a plugin registering the same key
    // replaces the built-in one.
    detail::register_event_commands(core->commands);
    detail::register_core_commands(core->commands);
    // handle() relies on shared_from_this, so it can only be called once make_shared owns the
    // core.
    auto handle = core->handle();
    // Plugins initialise in the order they were added, and each registers its commands and page
    // script before the next one starts; the first failure aborts the build with that plugin's
    // name.
    for (auto& plugin : core->plugins) {
        if (auto initialised = plugin->initialize(handle); !initialised)
            return make_error("plugin " + std::string(plugin->name()) +
                              " failed to initialize: " + initialised.error().message);
        plugin->register_commands(core->commands);
        if (auto script = plugin->page_script(); !script.empty()) core->backend().add_page_script(std::move(script));
    }
    return App(std::move(core));
}

App::App(App&&) noexcept = default;
App::~App() = default;

int App::run(RunCallback callback) {
    // on_ready hands this pointer to the setup hook, so the App must stay at this address while
    // run executes.
    m_core->app = this;
    return m_core->run(std::move(callback));
}

// ---- AppCore -------------------------------------------------------------------

namespace detail {

bool valid_event_name(std::string_view name) {
    if (name.empty() || name.size() > 256) return false;
    for (char c : name) {
        bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                  c == '-' || c == '/' || c == ':' || c == '_';
        if (!ok) return false;
    }
    return true;
}

namespace {

std::string js_literal(const nlohmann::json& value) {
    // Produces ASCII-only JSON and replaces invalid UTF-8 instead of throwing, so the text can be
    // spliced into a script as a JavaScript literal.
    return value.dump(-1, ' ', /*ensure_ascii=*/true, nlohmann::json::error_handler_t::replace);
}

// Executes the running program again with its original arguments.
void exec_self() {
    auto exe = dirs::current_exe();
    if (!exe) return;
    // The arguments are the NUL-separated entries of /proc/self/cmdline; "a\0b\0" splits into "a"
    // and "b", with no empty entry after the trailing NUL.
    std::ifstream in("/proc/self/cmdline", std::ios::binary);
    std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<std::string> args;
    for (size_t start = 0; start < all.size();) {
        auto end = all.find('\0', start);
        args.push_back(all.substr(start, end - start));
        start = end == std::string::npos ? all.size() : end + 1;
    }
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    // On success execv does not return and the process image is replaced; on failure control falls
    // back to run, which returns the exit code.
    execv(exe->c_str(), argv.data());
}

// Answers one IPC request: the first resolve or reject wins and later ones are ignored, and an
// invoke dropped without any answer rejects itself.
class PageInvoke final : public Invoke {
public:
    PageInvoke(std::weak_ptr<AppCore> core, std::string window, IpcRequest request)
        : m_core(std::move(core)), m_window(std::move(window)), m_request(std::move(request)) {}
    ~PageInvoke() override {
        if (!m_answered) reject("command gave no answer");
    }
    const nlohmann::json& args() const override { return m_request.payload; }
    std::string_view window() const override { return m_window; }
    void resolve(nlohmann::json value) override { answer(m_request.callback, std::move(value)); }
    void reject(std::string message) override { answer(m_request.error, std::move(message)); }

private:
    void answer(std::uint32_t callback, nlohmann::json value) {
        if (std::exchange(m_answered, true)) return;
        auto core = m_core.lock();
        if (!core) return;
        // Answers are posted because call_back is main-thread work and a command may answer from
        // another thread.
        core->backend().post([core, window = m_window, callback, value = std::move(value)] {
            core->call_back(window, callback, value);
        });
    }
    std::weak_ptr<AppCore> m_core;
    std::string m_window;
    IpcRequest m_request;
    bool m_answered = false;
};

}  // namespace

AppCore::AppCore(Context context, std::unique_ptr<Backend> backend)
    : m_context(std::move(context)), m_backend(std::move(backend)) {
    m_backend->attach(this);
}

AppCore::~AppCore() = default;

int AppCore::run(RunCallback callback) {
    m_run_callback = std::move(callback);
    // Blocks in the backend's event loop until quit; the Exit event and any restart follow only
    // after it returns.
    m_backend->run();
    if (m_run_callback) m_run_callback(handle(), run_event::Exit{});
    if (m_restart) exec_self();
    return m_exit_code;
}

void AppCore::on_ready() {
    for (const auto& window : m_context.config.windows) {
        if (!window.create) continue;
        // In dev mode every window loads the dev URL; otherwise window.url is served under the app
        // URL, e.g. "index.html" becomes app_url("/index.html").
        std::string url = m_context.use_dev_url ? m_context.config.dev_url
                                                : m_backend->app_url("/" + window.url);
        {
            std::lock_guard lock(m_windows_mutex);
            m_windows.insert(window.label);
        }
        m_backend->create_window(window, m_context.default_window_icon, url);
    }
    // A failing setup hook sets exit code 1 and quits without sending Ready.
    if (setup && app) {
        if (auto done = setup(*app); !done) {
            std::fprintf(stderr, "setup failed: %s\n", done.error().message.c_str());
            m_exit_code = 1;
            m_backend->quit();
            return;
        }
    }
    if (m_run_callback) m_run_callback(handle(), run_event::Ready{});
}

void AppCore::on_window_destroyed(std::string_view label) {
    bool last;
    {
        std::lock_guard lock(m_windows_mutex);
        if (auto it = m_windows.find(label); it != m_windows.end()) m_windows.erase(it);
        last = m_windows.empty();
    }
    if (auto it = m_page_listeners.find(label); it != m_page_listeners.end()) m_page_listeners.erase(it);
    // Reaching zero windows outside an exit asks for an exit with no code, which exit_on_main
    // records as 0.
    if (last && !m_exiting) exit_on_main(std::nullopt);
}

void AppCore::on_quit_requested() { exit_on_main(0); }

// A newly committed page starts with no listeners, so page_listening waits until the new page
// listens again.
void AppCore::on_page_committed(std::string_view label) {
    if (auto it = m_page_listeners.find(label); it != m_page_listeners.end()) it->second.clear();
    std::lock_guard lock(m_listening_mutex);
    std::erase_if(m_listening, [label](const auto& entry) { return entry.first == label; });
}

void AppCore::on_page_listening(const std::string& window, const std::string& event, std::function<void()> notify) {
    {
        // The check and the enqueue share a lock with add_page_listener, so a listener added in
        // between cannot be missed; notify runs outside the lock.
        std::lock_guard lock(m_listening_mutex);
        if (!m_listening.contains({window, event})) {
            m_listening_waiters.emplace_back(window, event, std::move(notify));
            return;
        }
    }
    notify();
}

void AppCore::request_exit(std::optional<int> code, bool restart) {
    if (restart) m_restart = true;
    m_backend->post([self = shared_from_this(), code] { self->exit_on_main(code); });
}

void AppCore::exit_on_main(std::optional<int> code) {
    // Every request is reported, including repeats during an exit; only the first one closes
    // windows and sets the exit code.
    if (m_run_callback) m_run_callback(handle(), run_event::ExitRequested{code});
    if (m_exiting) return;
    m_exiting = true;
    m_exit_code = code.value_or(0);
    std::vector<std::string> labels;
    {
        std::lock_guard lock(m_windows_mutex);
        labels.assign(m_windows.begin(), m_windows.end());
    }
    for (const auto& label : labels) m_backend->destroy_window(label);
    m_backend->quit();
}

bool AppCore::has_window(std::string_view label) {
    std::lock_guard lock(m_windows_mutex);
    return m_windows.find(label) != m_windows.end();
}

std::vector<std::string> AppCore::window_labels() {
    std::lock_guard lock(m_windows_mutex);
    return {m_windows.begin(), m_windows.end()};
}

std::uint32_t AppCore::listen(std::string event, std::function<void(const nlohmann::json&)> fn) {
    std::lock_guard lock(m_listeners_mutex);
    auto id = m_next_listener++;
    m_listeners.emplace(std::move(event), std::make_pair(id, std::move(fn)));
    return id;
}

void AppCore::emit(std::string_view event, const nlohmann::json& payload, std::string_view only_window) {
    // Native listeners run on the calling thread from a copy taken under the lock, so a listener
    // may itself call listen or emit without deadlocking.
    std::vector<std::function<void(const nlohmann::json&)>> native;
    {
        std::lock_guard lock(m_listeners_mutex);
        auto [from, to] = m_listeners.equal_range(std::string(event));
        for (auto it = from; it != to; ++it) native.push_back(it->second.second);
    }
    for (auto& fn : native) fn(payload);

    // Page delivery is posted because m_page_listeners is main-thread state; an empty only_window
    // sends to every window.
    m_backend->post([self = shared_from_this(), event = std::string(event), payload,
                     only = std::string(only_window)] {
        for (auto& [label, listeners] : self->m_page_listeners) {
            if (!only.empty() && label != only) continue;
            for (const auto& l : listeners) {
                if (l.event != event) continue;
                log::get("webshell")->debug("event {} delivered to window {}: {}", event, label, js_literal(payload));
                // The page handler receives the event name, listener id and payload, e.g.
                // {"event":"saved","id":2,"payload":3} for emit("saved", 3).
                self->call_back(label, l.handler, {{"event", event}, {"id", l.id}, {"payload", payload}});
            }
        }
    });
}

std::uint32_t AppCore::add_page_listener(std::string_view window, std::string event, std::uint32_t handler) {
    auto id = m_next_page_listener++;
    std::vector<std::function<void()>> ready;
    {
        std::lock_guard lock(m_listening_mutex);
        // Waiters for this pair are woken only after the listener is stored, so an emit they
        // trigger finds it.
        m_listening.emplace(window, event);
        for (auto it = m_listening_waiters.begin(); it != m_listening_waiters.end();) {
            if (std::get<0>(*it) == window && std::get<1>(*it) == event) {
                ready.push_back(std::move(std::get<2>(*it)));
                it = m_listening_waiters.erase(it);
            } else {
                ++it;
            }
        }
    }
    m_page_listeners[std::string(window)].push_back({id, std::move(event), handler});
    for (auto& notify : ready) notify();
    return id;
}

void AppCore::remove_page_listener(std::string_view window, std::uint32_t id) {
    auto it = m_page_listeners.find(window);
    if (it == m_page_listeners.end()) return;
    std::erase_if(it->second, [id](const PageListener& l) { return l.id == id; });
}

void AppCore::call_back(std::string_view window, std::uint32_t callback, const nlohmann::json& value) {
    m_backend->evaluate(window, "window.__TESSARYN_IPC__&&window.__TESSARYN_IPC__.__call(" +
                                    std::to_string(callback) + "," + js_literal(value) + ")");
}

void AppCore::on_ipc_message(std::string_view label, std::string_view document_url,
                             std::string_view committed_url, std::string_view message) {
    // The bridge's world states the document's address; a message whose
    // address is not the committed one comes from a page that is going away.
    if (document_url != committed_url) return;
    auto request = parse_ipc_request(message);
    if (!request) return;
    // Pages served from the app URL count as local and every other address as remote, which
    // selects the grants that can apply.
    auto origin = m_backend->is_app_url(document_url) ? ExecutionContext::local : ExecutionContext::remote;
    Caller caller{label, label, origin, document_url};
    // The invoke exists before the checks, so every refusal answers the page through the same
    // callback path.
    auto invoke = std::make_shared<PageInvoke>(weak_from_this(), std::string(label), request.value());
    const auto& key = request.value().cmd;
    // The ACL check comes before the lookup, so a command nobody may call reports "not allowed"
    // even if it does not exist.
    if (check(m_context.acl, key, caller).empty()) {
        invoke->reject("Command " + key + " not allowed by ACL");
        return;
    }
    const Command* command = commands.find(key);
    if (!command) {
        invoke->reject("Command " + key + " not found");
        return;
    }
    // Only exceptions thrown while the command runs synchronously are caught here; a reject after
    // an answer is ignored.
    try {
        (*command)(handle(), invoke);
    } catch (const std::exception& e) {
        invoke->reject(e.what());
    }
}

}  // namespace detail
}  // namespace webshell
