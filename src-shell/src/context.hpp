#pragma once
// The built-in application context: configuration, permission tables,
// embedded start page and window icon.

#include <string_view>

#include "webshell/config.hpp"

namespace tessaryn {

// Parses the built-in configuration text; throws on a malformed one.
webshell::Config parse_config(std::string_view json_text);

// Builds the whole context from what is compiled into the executable.
// Throws when the built-in data is malformed.
webshell::Context generate_context();

}  // namespace tessaryn
