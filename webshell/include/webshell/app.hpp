#pragma once
// The application: builder, running application, thread-safe handle, run
// events, plugins and commands.

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <typeindex>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "webshell/config.hpp"
#include "webshell/result.hpp"
#include "webshell/runtime.hpp"

namespace webshell {

class Backend;
namespace detail { class AppCore; }

namespace run_event {
struct Ready {};
struct ExitRequested { std::optional<int> code; };
struct Exit {};
}  // namespace run_event
using RunEvent = std::variant<run_event::Ready, run_event::ExitRequested, run_event::Exit>;

class AppHandle;

// A web view window, reached through a handle; safe to use from any thread.
class Window {
public:
    const std::string& label() const { return m_label; }
    // Points the window's web view at an absolute URL.
    Result<void> navigate(const std::string& url) const;

private:
    friend class AppHandle;
    Window(std::shared_ptr<detail::AppCore> core, std::string label)
        : m_core(std::move(core)), m_label(std::move(label)) {}
    std::shared_ptr<detail::AppCore> m_core;
    std::string m_label;
};

class Plugin;

// Cloneable, thread-safe handle to the running application.
class AppHandle {
public:
    // Broadcasts an event to every window and listener.
    void emit(std::string_view event, const nlohmann::json& payload) const;
    // Listens to broadcast events in native code; the listener runs on the
    // emitting thread. Returns the listener id.
    std::uint32_t listen(std::string event, std::function<void(const nlohmann::json&)> fn) const;
    std::optional<Window> get_window(std::string_view label) const;
    // Completes when the page in a window listens to an event, or when the
    // timeout passes first (false). Holds no thread while waiting.
    Task<bool> page_listening(std::string window, std::string event, std::chrono::milliseconds timeout) const;
    // The application's resource directory, when it runs installed.
    Result<std::filesystem::path> resource_dir() const;
    const Config& config() const;
    // Asks the event loop to exit, as the process plugin's exit does.
    void exit(int code) const;
    // Restarts the process: exits, then executes the same executable again.
    void restart() const;

    template <class T>
    T& state() const { return *static_cast<T*>(state_ptr(typeid(T))); }
    // A registered plugin of the given type and name, or null.
    template <class P>
    P* plugin(std::string_view name) const { return dynamic_cast<P*>(plugin_ptr(name)); }

    detail::AppCore& core() const { return *m_core; }

private:
    friend class App;
    friend class detail::AppCore;
    explicit AppHandle(std::shared_ptr<detail::AppCore> core) : m_core(std::move(core)) {}
    void* state_ptr(std::type_index type) const;
    Plugin* plugin_ptr(std::string_view name) const;
    std::shared_ptr<detail::AppCore> m_core;
};

// One call from a page: its arguments and the way to answer it.
class Invoke {
public:
    virtual ~Invoke() = default;
    virtual const nlohmann::json& args() const = 0;
    virtual std::string_view window() const = 0;
    virtual void resolve(nlohmann::json value) = 0;
    virtual void reject(std::string message) = 0;
};

// A command implementation, run on the main thread. It answers through the
// invoke, at once or later (the invoke is shared so it can be kept).
using Command = std::function<void(const AppHandle&, std::shared_ptr<Invoke>)>;

class CommandRegistry {
public:
    // Registers "plugin:<ns>|<name>".
    void add(std::string_view ns, std::string_view name, Command command);
    const Command* find(std::string_view key) const;

private:
    std::map<std::string, Command, std::less<>> m_commands;
};

class Plugin {
public:
    virtual ~Plugin() = default;
    virtual std::string_view name() const = 0;
    // Runs during build, on the main thread; an error fails the build.
    virtual Result<void> initialize(const AppHandle&) { return {}; }
    virtual void register_commands(CommandRegistry&) {}
    // A script the plugin runs in every page, or nothing.
    virtual std::string page_script() const { return {}; }
};

using RunCallback = std::function<void(const AppHandle&, RunEvent)>;

class App {
public:
    AppHandle handle() const { return AppHandle(m_core); }
    // Runs the event loop on the calling (main) thread until it has finished.
    // Returns the requested exit code (0 unless an exit asked for another).
    int run(RunCallback callback);

    App(App&&) noexcept;
    ~App();

private:
    friend class Builder;
    explicit App(std::shared_ptr<detail::AppCore> core) : m_core(std::move(core)) {}
    std::shared_ptr<detail::AppCore> m_core;
};

class Builder {
public:
    Builder();
    ~Builder();
    Builder(Builder&&) noexcept;

    Builder& plugin(std::unique_ptr<Plugin> plugin);
    template <class T, class... Args>
    Builder& manage(Args&&... args) {
        auto value = std::make_shared<T>(std::forward<Args>(args)...);
        return manage_erased(typeid(T), std::shared_ptr<void>(value, value.get()));
    }
    Builder& setup(std::function<Result<void>(App&)> hook);

    // Builds on the platform's backend.
    Result<App> build(Context context);
    // Builds on a given backend (tests, other platforms).
    Result<App> build(Context context, std::unique_ptr<Backend> backend);

private:
    Builder& manage_erased(std::type_index type, std::shared_ptr<void> value);
    struct Parts;
    std::unique_ptr<Parts> m_parts;
};

}  // namespace webshell
