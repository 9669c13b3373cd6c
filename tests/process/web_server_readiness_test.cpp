// Free loopback ports and the readiness probes of the web server's port,
// against real sockets.

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "ports.hpp"
#include "readiness.hpp"
#include "test_support.hpp"

using namespace testing_support;
using namespace std::chrono_literals;

namespace {

// A TCP socket bound to a loopback address; listening once listen() is called.
class Listener {
public:
    // Port 0 lets the kernel pick a free port. getsockname reads back the port actually bound,
    // which port() then reports.
    Listener(int family, std::uint16_t port) : m_fd(socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
        sockaddr_storage address{};
        socklen_t length;
        if (family == AF_INET6) {
            int on = 1;
            // IPV6_V6ONLY keeps the IPv6 socket from also taking IPv4-mapped connections, so the
            // IPv6-only test really has nothing on 127.0.0.1.
            setsockopt(m_fd, IPPROTO_IPV6, IPV6_V6ONLY, &on, sizeof on);
            auto& a = reinterpret_cast<sockaddr_in6&>(address);
            a.sin6_family = AF_INET6;
            a.sin6_addr = in6addr_loopback;
            a.sin6_port = htons(port);
            length = sizeof a;
        } else {
            auto& a = reinterpret_cast<sockaddr_in&>(address);
            a.sin_family = AF_INET;
            a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            a.sin_port = htons(port);
            length = sizeof a;
        }
        // Bound only if the socket, bind and getsockname all succeeded; a failed socket never
        // reaches bind. length is in and out for getsockname.
        m_bound = m_fd >= 0 && bind(m_fd, reinterpret_cast<sockaddr*>(&address), length) == 0 &&
                  getsockname(m_fd, reinterpret_cast<sockaddr*>(&address), &length) == 0;
        // On failure m_port stays 0.
        if (m_bound)
            m_port = ntohs(family == AF_INET6 ? reinterpret_cast<sockaddr_in6&>(address).sin6_port
                                              : reinterpret_cast<sockaddr_in&>(address).sin_port);
    }
    ~Listener() {
        for (int fd : m_accepted) close(fd);
        if (m_fd >= 0) close(m_fd);
    }
    Listener(const Listener&) = delete;
    Listener& operator=(const Listener&) = delete;

    bool bound() const { return m_bound; }
    std::uint16_t port() const { return m_port; }
    bool listen() { return ::listen(m_fd, 16) == 0; }

    // Connections accepted so far, once there are at least `expected`
    // (or the deadline passed).
    int connections(std::size_t expected) {
        wait_until([&] {
            // poll with a zero timeout never blocks. The inner loop accepts connections as long as
            // one is pending, so a single pass drains the backlog.
            for (pollfd p{m_fd, POLLIN, 0}; poll(&p, 1, 0) == 1;) m_accepted.push_back(accept(m_fd, nullptr, nullptr));
            return m_accepted.size() >= expected;
        }, 5s);
        // The count is returned even when the deadline passed short of expected. With expected 0,
        // wait_until's first check already holds, so this is whatever one drain found.
        return static_cast<int>(m_accepted.size());
    }
    const std::vector<int>& accepted() const { return m_accepted; }

private:
    int m_fd;
    bool m_bound = false;
    std::uint16_t m_port = 0;
    std::vector<int> m_accepted;
};

// Failure is recorded as a non-fatal test failure, and 0 is returned so that callers can assert on
// it.
std::uint16_t free_port() {
    auto port = tessaryn::find_available_port();
    EXPECT_TRUE(port.ok());
    return port.ok() ? port.value() : 0;
}

}  // namespace

TEST(FindAvailablePort, PortCanBeBoundAndListenedOnRightAfter) {
    auto port = free_port();
    ASSERT_NE(port, 0);
    Listener listener(AF_INET, port);
    EXPECT_TRUE(listener.bound());
    EXPECT_TRUE(listener.listen());
}

// With nothing on the port, a single check fails. The test requires three attempts to take at
// least 300ms in all before giving up.
TEST(Readiness, NothingListeningIsNotReadyAfterEveryProbePaused) {
    auto port = free_port();
    EXPECT_FALSE(run_task(tessaryn::reqwest_lite_check(port)));
    auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(run_task(tessaryn::wait_until_ready(port, 3)));
    EXPECT_GE(std::chrono::steady_clock::now() - start, 300ms);
}

TEST(Readiness, ListeningPortTakesOneProbe) {
    struct Case {
        std::uint32_t attempts;
        bool ready;
        int probes;
    };
    // Whether 3 or 100 attempts are allowed, a listening port is reached by the first probe, so
    // exactly one connection arrives. With 0 attempts the result is not ready and no connection is
    // made.
    for (auto c : {Case{3, true, 1}, Case{100, true, 1}, Case{0, false, 0}}) {
        SCOPED_TRACE(c.attempts);
        // A fresh listener per case keeps connection counts from carrying over.
        Listener listener(AF_INET, 0);
        ASSERT_TRUE(listener.bound() && listener.listen());
        EXPECT_EQ(run_task(tessaryn::wait_until_ready(listener.port(), c.attempts)), c.ready);
        EXPECT_EQ(listener.connections(c.probes), c.probes);
    }
}

TEST(Readiness, ListenerThatAppearsDuringTheWaitIsFound) {
    Listener listener(AF_INET, 0);
    // Binding without listen() makes connections to the port fail until listen() is called below.
    ASSERT_TRUE(listener.bound());  // bound but not listening: connections are refused
    // Run on the runtime with a future, so the test thread can call listen() while the wait goes
    // on.
    auto ready = asio::co_spawn(webshell::Runtime::get().executor(),
                                tessaryn::wait_until_ready(listener.port(), 50), asio::use_future);
    // Still waiting after a few refused probes.
    ASSERT_EQ(ready.wait_for(250ms), std::future_status::timeout);
    ASSERT_TRUE(listener.listen());
    EXPECT_TRUE(ready.get());
    EXPECT_EQ(listener.connections(1), 1);
}

TEST(Readiness, Ipv6OnlyListenerIsNotReady) {
    Listener v6(AF_INET6, 0);
    if (!v6.bound()) GTEST_SKIP() << "no IPv6 loopback";
    ASSERT_TRUE(v6.listen());
    ASSERT_TRUE(Listener(AF_INET, v6.port()).bound()) << "port taken on 127.0.0.1";
    EXPECT_FALSE(run_task(tessaryn::wait_until_ready(v6.port(), 3)));
    EXPECT_EQ(v6.connections(0), 0);
}

TEST(Readiness, ProbeSendsNothingAndCloses) {
    Listener listener(AF_INET, 0);
    ASSERT_TRUE(listener.bound() && listener.listen());
    ASSERT_TRUE(run_task(tessaryn::reqwest_lite_check(listener.port())));
    ASSERT_EQ(listener.connections(1), 1);
    int fd = listener.accepted().front();
    timeval timeout{5, 0};
    // The five-second receive timeout makes a probe that keeps the connection open give -1 instead
    // of hanging. A 0 means orderly shutdown with no data.
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    char byte;
    EXPECT_EQ(recv(fd, &byte, 1, 0), 0);  // end of stream, not a byte and not a timeout
}
