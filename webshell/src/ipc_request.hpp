#pragma once
// One call from a page's bridge, as it arrives on the native side.

#include <cstdint>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "webshell/result.hpp"

namespace webshell::detail {

inline constexpr std::size_t max_ipc_message = 1 << 20;
// Arguments nest no deeper than this: the native side copies and prints them
// recursively, and a page must not be able to exhaust its stack.
inline constexpr int max_ipc_depth = 128;

struct IpcRequest {
    std::string cmd;
    std::uint32_t callback = 0;  // resolves the page's promise
    std::uint32_t error = 0;     // rejects it
    nlohmann::json payload = nlohmann::json::object();
};

// Parses {"cmd": text, "callback": id, "error": id, "payload": object}.
// Anything else is an error; nothing of a malformed message is used.
Result<IpcRequest> parse_ipc_request(std::string_view text);

}  // namespace webshell::detail
