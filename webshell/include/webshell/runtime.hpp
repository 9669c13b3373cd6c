#pragma once
// The asynchronous task runtime: a pool of worker threads running an Asio
// io_context, created on first use. Tasks are C++20 coroutines.

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <asio/io_context.hpp>

namespace webshell {

template <class T = void>
using Task = asio::awaitable<T>;

class Runtime {
public:
    // The process-wide runtime; its worker threads start on the first call.
    static Runtime& get();

    asio::io_context& context() { return m_context; }
    asio::any_io_executor executor() { return m_context.get_executor(); }

    Runtime(const Runtime&) = delete;
    Runtime& operator=(const Runtime&) = delete;
    ~Runtime();

private:
    Runtime();
    struct Workers;

    asio::io_context m_context;
    std::unique_ptr<Workers> m_workers;
};

// Starts a detached task on the runtime. An exception escaping the task is
// logged under `name`; nothing else observes the task.
void spawn_detached(Task<void> task, std::string name);

// Suspends the calling task; holds no thread while waiting.
Task<void> sleep_for(std::chrono::nanoseconds duration);

// True when a TCP connection to 127.0.0.1:port is accepted. The connection is
// closed at once; nothing is sent or received. Every error reads as false.
Task<bool> can_connect_loopback(std::uint16_t port);

}  // namespace webshell
