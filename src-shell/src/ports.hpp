#pragma once
// Free loopback ports.

#include <cstdint>

#include "webshell/result.hpp"

namespace tessaryn {

// A TCP port on 127.0.0.1 that was free at the moment of the call.
webshell::Result<std::uint16_t> find_available_port();

}  // namespace tessaryn
