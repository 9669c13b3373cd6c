/*
 * Registers the bridge's event namespace and checks each call's arguments before passing it to the
 * app core. listen records a page-side handler id for an event in the calling window and answers
 * with the core's listener id, which unlisten later takes as eventId. emit passes a payload to the
 * core with no target, while emit_to adds the window label that its target names. A call with
 * invalid arguments is rejected with a message and reaches no core method.
 */
#include "event_commands.hpp"

#include "app_core.hpp"

namespace webshell::detail {
namespace {

using nlohmann::json;

// The string member `name` of the arguments, or nothing.
std::optional<std::string> text_arg(const json& args, const char* name) {
    auto it = args.find(name);
    if (it == args.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

// Only unsigned JSON integers up to UINT32_MAX are accepted. Negative, fractional and string
// values count as absent, and 4294967296 is refused.
std::optional<std::uint32_t> id_arg(const json& args, const char* name) {
    auto it = args.find(name);
    if (it == args.end() || !it->is_number_unsigned() || it->get<std::uint64_t>() > UINT32_MAX)
        return std::nullopt;
    return it->get<std::uint32_t>();
}

// The event named in the arguments, checked.
std::optional<std::string> event_arg(const json& args) {
    auto event = text_arg(args, "event");
    // A name that valid_event_name refuses is treated as missing.
    if (!event || !valid_event_name(*event)) return std::nullopt;
    return event;
}

// The window label an "emit_to" target names; empty means every window.
std::optional<std::string> target_label(const json& target) {
    // A bare string is the label itself, and an object whose kind is "Any" gives the empty label.
    // Otherwise the object's label member is used, so {"label":"main"} targets "main"; anything
    // else is refused.
    if (target.is_string()) return target.get<std::string>();
    if (!target.is_object()) return std::nullopt;
    auto kind = text_arg(target, "kind");
    if (kind == "Any") return std::string();
    if (auto label = text_arg(target, "label")) return label;
    return std::nullopt;
}

}  // namespace

void register_event_commands(CommandRegistry& commands) {
    commands.add("event", "listen", [](const AppHandle& app, std::shared_ptr<Invoke> call) {
        auto event = event_arg(call->args());
        auto handler = id_arg(call->args(), "handler");
        if (!event || !handler) return call->reject("invalid arguments: expected event and handler");
        call->resolve(app.core().add_page_listener(call->window(), *event, *handler));
    });
    commands.add("event", "unlisten", [](const AppHandle& app, std::shared_ptr<Invoke> call) {
        auto id = id_arg(call->args(), "eventId");
        if (!id) return call->reject("invalid arguments: expected eventId");
        app.core().remove_page_listener(call->window(), *id);
        call->resolve(nullptr);
    });
    commands.add("event", "emit", [](const AppHandle& app, std::shared_ptr<Invoke> call) {
        auto event = event_arg(call->args());
        if (!event) return call->reject("invalid arguments: expected event");
        // A missing payload is sent as JSON null.
        app.core().emit(*event, call->args().value("payload", json()));
        call->resolve(nullptr);
    });
    commands.add("event", "emit_to", [](const AppHandle& app, std::shared_ptr<Invoke> call) {
        auto event = event_arg(call->args());
        auto target = target_label(call->args().value("target", json()));
        if (!event || !target) return call->reject("invalid arguments: expected target and event");
        app.core().emit(*event, call->args().value("payload", json()), *target);
        call->resolve(nullptr);
    });
}

}  // namespace webshell::detail
