#include "webshell/plugins.hpp"

#include <gio/gio.h>

namespace webshell {

Result<void> ShellPlugin::initialize(const AppHandle& app) {
    const auto& config = app.config().shell_plugin;
    m_open = config.open;
    try {
        m_pattern = std::regex(config.open_pattern, std::regex::ECMAScript);
    } catch (const std::regex_error& e) {
        return make_error(std::string("invalid open pattern: ") + e.what());
    }
    return {};
}

bool ShellPlugin::may_open(const std::string& target) const {
    return m_open && std::regex_search(target, m_pattern);
}

void ShellPlugin::register_commands(CommandRegistry& commands) {
    commands.add("shell", "open", [this](const AppHandle&, std::shared_ptr<Invoke> call) {
        auto path = call->args().find("path");
        if (path == call->args().end() || !path->is_string()) return call->reject("invalid arguments: expected path");
        const auto& target = path->get_ref<const std::string&>();
        if (!may_open(target)) return call->reject("the target may not be opened: it does not match the allowed pattern");
        GError* error = nullptr;
        if (!g_app_info_launch_default_for_uri(target.c_str(), nullptr, &error)) {
            std::string message = error ? error->message : "cannot open the target";
            g_clear_error(&error);
            return call->reject(message);
        }
        call->resolve(nullptr);
    });
}

void ProcessPlugin::register_commands(CommandRegistry& commands) {
    commands.add("process", "exit", [](const AppHandle& app, std::shared_ptr<Invoke> call) {
        auto code = call->args().find("code");
        int value = code != call->args().end() && code->is_number_integer() ? code->get<int>() : 0;
        app.exit(value);
        call->resolve(nullptr);
    });
    commands.add("process", "restart", [](const AppHandle& app, std::shared_ptr<Invoke> call) {
        app.restart();
        call->resolve(nullptr);
    });
}

void DialogPlugin::register_commands(CommandRegistry&) {}

Result<void> UpdaterPlugin::initialize(const AppHandle&) {
    // No updater framework on this platform: the plugin provides none.
    return {};
}

}  // namespace webshell
