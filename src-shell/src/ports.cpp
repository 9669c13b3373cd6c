/*
 * Asks the kernel for a free loopback TCP port by binding to port 0 and reading back the number it
 * assigned, then closes the socket. The port is free only at that moment, so another process may
 * take it before the server binds it.
 */
#include "ports.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include "webshell/child_process.hpp"

namespace tessaryn {

webshell::Result<std::uint16_t> find_available_port() {
    auto failure = [](int code) {
        return webshell::make_error("failed to bind ephemeral port: " + webshell::SystemError{code}.message());
    };
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return failure(errno);
    sockaddr_in address{};
    // address is zero-initialised, so sin_port is 0 and the kernel picks the port.
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (bind(fd, reinterpret_cast<sockaddr*>(&address), length) != 0 || listen(fd, 1) != 0 ||
        getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        // errno is saved first because close may overwrite it.
        int code = errno;
        close(fd);
        return failure(code);
    }
    close(fd);
    return ntohs(address.sin_port);
}

}  // namespace tessaryn
