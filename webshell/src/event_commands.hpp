#pragma once
// The event namespace of the bridge: listen, unlisten, emit, emit_to.

#include "webshell/app.hpp"

namespace webshell::detail {

void register_event_commands(CommandRegistry& commands);

}  // namespace webshell::detail
