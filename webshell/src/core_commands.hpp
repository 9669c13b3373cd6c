#pragma once
// The shell's own commands: app, path, window and webview namespaces.

#include "webshell/app.hpp"

namespace webshell::detail {

void register_core_commands(CommandRegistry& commands);

}  // namespace webshell::detail
