/*
 * Polls a loopback port until it accepts connections, one probe per attempt with a 100 ms pause
 * after each failure, so 200 attempts wait about 20 seconds.
 */
#include "readiness.hpp"

namespace tessaryn {

webshell::Task<bool> reqwest_lite_check(std::uint16_t port) {
    co_return co_await webshell::can_connect_loopback(port);
}

webshell::Task<bool> wait_until_ready(std::uint16_t port, std::uint32_t attempts) {
    for (std::uint32_t attempt = 0; attempt < attempts; ++attempt) {
        if (co_await reqwest_lite_check(port)) co_return true;
        co_await webshell::sleep_for(std::chrono::milliseconds(100));
    }
    co_return false;
}

}  // namespace tessaryn
