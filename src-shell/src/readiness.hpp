#pragma once
// Whether a local server accepts connections yet.

#include <cstdint>

#include "webshell/runtime.hpp"

namespace tessaryn {

// One probe: true when 127.0.0.1:port accepts a TCP connection, which is
// closed at once without a byte sent.
webshell::Task<bool> reqwest_lite_check(std::uint16_t port);

// Up to `attempts` probes, each failed one followed by a 100 ms pause.
// True when a probe succeeded.
webshell::Task<bool> wait_until_ready(std::uint16_t port, std::uint32_t attempts);

}  // namespace tessaryn
