/*
 * Defines built-in plugins that register command handlers. Each handler receives the app handle
 * and an Invoke call and settles it with resolve or reject. Shell opens URIs with the desktop's
 * default handler, gated by a config flag and a regex that initialize must compile first. It also
 * supplies a page script that sends new-window link clicks through that command. Process exits or
 * restarts the app, and Dialog turns arguments into a DialogRequest and resolves with the
 * backend's answer.
 */
#include "webshell/plugins.hpp"

#include <gio/gio.h>

#include "app_core.hpp"

namespace webshell {

Result<void> ShellPlugin::initialize(const AppHandle& app) {
    const auto& config = app.config().shell_plugin;
    m_open = config.open;
    try {
        // A bad pattern from the config fails initialize with the regex's message, instead of
        // failing later on each call.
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
        // No launch context is passed. GIO may fail without setting error, hence the fallback text
        // below.
        if (!g_app_info_launch_default_for_uri(target.c_str(), nullptr, &error)) {
            std::string message = error ? error->message : "cannot open the target";
            g_clear_error(&error);
            return call->reject(message);
        }
        // The page's promise resolves to JSON null.
        call->resolve(nullptr);
    });
}

std::string ShellPlugin::page_script() const {
    // When opening is disabled, no script is injected, so links keep their default behaviour.
    if (!m_open) return {};
    // Handles only unprevented left clicks on target=_blank links with http(s), mailto or tel
    // hrefs. The click is always prevented and any rejection is swallowed, so a link that fails
    // the pattern silently does nothing.
    return R"JS(document.addEventListener("click", (e) => {
  if (e.defaultPrevented || e.button !== 0 || !(e.target instanceof Element)) return;
  const link = e.target.closest("a[target=_blank][href]");
  if (!link || !/^(https?:\/\/|mailto:|tel:)/.test(link.href)) return;
  e.preventDefault();
  window.__TESSARYN_IPC__.invoke("plugin:shell|open", { path: link.href }).catch(() => {});
});)JS";
}

void ProcessPlugin::register_commands(CommandRegistry& commands) {
    commands.add("process", "exit", [](const AppHandle& app, std::shared_ptr<Invoke> call) {
        auto code = call->args().find("code");
        // A missing or non-integer code exits with 0.
        int value = code != call->args().end() && code->is_number_integer() ? code->get<int>() : 0;
        app.exit(value);
        call->resolve(nullptr);
    });
    commands.add("process", "restart", [](const AppHandle& app, std::shared_ptr<Invoke> call) {
        app.restart();
        call->resolve(nullptr);
    });
}

namespace {

DialogRequest dialog_request(DialogRequest::Kind kind, const nlohmann::json& args) {
    DialogRequest request;
    request.kind = kind;
    // open and save read their fields from a nested "options" object, while other kinds read the
    // arguments directly. Both arms yield a temporary json, which the const reference keeps alive
    // for the whole function.
    const auto& options = kind == DialogRequest::Kind::open || kind == DialogRequest::Kind::save
                              ? args.value("options", nlohmann::json::object())
                              : args;
    // A missing or wrongly typed field becomes an empty string, or false below, never an error.
    auto text = [&](const char* key) {
        auto it = options.find(key);
        return it != options.end() && it->is_string() ? it->get<std::string>() : std::string();
    };
    auto flag = [&](const char* key) {
        auto it = options.find(key);
        return it != options.end() && it->is_boolean() && it->get<bool>();
    };
    request.title = text("title");
    request.message = text("message");
    // Any level other than warning or error leaves the request's default.
    if (auto level = text("kind"); level == "warning" || level == "error") request.level = level;
    request.ok_label = text("okLabel");
    request.cancel_label = text("cancelLabel");
    request.directory = flag("directory");
    request.multiple = flag("multiple");
    request.default_path = text("defaultPath");
    if (auto filters = options.find("filters"); filters != options.end() && filters->is_array()) {
        for (const auto& f : *filters) {
            // A filter needs an object with a string name. Non-string extensions are skipped, and
            // missing extensions give an empty list.
            if (!f.is_object() || !f.value("name", nlohmann::json()).is_string()) continue;
            std::vector<std::string> extensions;
            for (const auto& e : f.value("extensions", nlohmann::json::array()))
                if (e.is_string()) extensions.push_back(e.get<std::string>());
            request.filters.emplace_back(f["name"].get<std::string>(), std::move(extensions));
        }
    }
    return request;
}

}  // namespace

void DialogPlugin::register_commands(CommandRegistry& commands) {
    using Kind = DialogRequest::Kind;
    // One handler is registered per kind, each capturing its kind by value.
    for (auto [name, kind] : {std::pair{"message", Kind::message}, {"ask", Kind::ask}, {"confirm", Kind::confirm},
                              {"open", Kind::open}, {"save", Kind::save}}) {
        commands.add("dialog", name, [kind](const AppHandle& app, std::shared_ptr<Invoke> call) {
            // The handler returns at once. The completion captures the shared call, keeping it
            // alive until the backend answers, and the call is always resolved, never rejected.
            app.core().backend().show_dialog(call->window(), dialog_request(kind, call->args()),
                                             [call](nlohmann::json answer) { call->resolve(std::move(answer)); });
        });
    }
}

Result<void> UpdaterPlugin::initialize(const AppHandle&) {
    // No updater framework on this platform: the plugin provides none.
    return {};
}

}  // namespace webshell
