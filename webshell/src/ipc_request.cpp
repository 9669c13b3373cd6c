/*
 * Turns one text message from a page into an IpcRequest, or into an error that carries none of the
 * message. The size is checked before parsing. Nesting depth is cut off inside the parser
 * callback. The result must then be an object with a non-empty string command and two callback ids
 * that fit in 32 bits. The payload is optional but must be an object when it is present and not
 * null.
 */
#include "ipc_request.hpp"

namespace webshell::detail {
namespace {

// Only non-negative integers count, so -1, 1.5 and "7" are refused. The upper bound lets the
// get<std::uint32_t> calls below convert without truncation.
bool is_callback_id(const nlohmann::json& value) {
    return value.is_number_unsigned() && value.get<std::uint64_t>() <= UINT32_MAX;
}

}  // namespace

Result<IpcRequest> parse_ipc_request(std::string_view text) {
    if (text.size() > max_ipc_message) return make_error("message too large");
    // The parser itself keeps no recursion; values beyond the depth limit
    // are dropped as they are read, and the message with them.
    bool too_deep = false;
    auto json = nlohmann::json::parse(
        text,
        [&too_deep](int depth, nlohmann::json::parse_event_t, nlohmann::json&) {
            // Once the flag is set, the callback refuses every later event too, so the rest of the
            // message is discarded rather than partly kept.
            if (depth >= max_ipc_depth) too_deep = true;
            return !too_deep;
        },
        /*allow_exceptions=*/false);
    if (too_deep) return make_error("message nests too deeply");
    // With exceptions off, a syntax error yields a discarded value, which is not an object, so
    // malformed text ends here.
    if (!json.is_object()) return make_error("message is not a JSON object");
    auto cmd = json.find("cmd");
    auto callback = json.find("callback");
    auto error = json.find("error");
    if (cmd == json.end() || !cmd->is_string() || cmd->get_ref<const std::string&>().empty())
        return make_error("message has no command");
    if (callback == json.end() || !is_callback_id(*callback) || error == json.end() || !is_callback_id(*error))
        return make_error("message has no callback ids");
    IpcRequest request;
    request.cmd = cmd->get<std::string>();
    request.callback = callback->get<std::uint32_t>();
    request.error = error->get<std::uint32_t>();
    // An explicit null payload is treated as absent and keeps the default empty object.
    if (auto payload = json.find("payload"); payload != json.end() && !payload->is_null()) {
        if (!payload->is_object()) return make_error("message payload is not an object");
        request.payload = std::move(*payload);
    }
    return request;
}

}  // namespace webshell::detail
