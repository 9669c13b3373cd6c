/*
 * Runs one process-wide asio io_context on a small pool of worker threads. The pool is created on
 * the first Runtime::get and stopped when that static is destroyed. Coroutine tasks are spawned
 * detached onto its executor, and any exception escaping them is logged instead of propagated.
 * sleep_for and can_connect_loopback are awaitable helpers that run on the awaiting coroutine's
 * executor.
 */
#include "webshell/runtime.hpp"

#include <algorithm>
#include <exception>
#include <thread>
#include <vector>

#include <asio/co_spawn.hpp>
#include <asio/executor_work_guard.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/redirect_error.hpp>
#include <asio/steady_timer.hpp>
#include <asio/use_awaitable.hpp>

#include "webshell/log.hpp"

namespace webshell {

struct Runtime::Workers {
    // The work guard keeps run() from returning while no work is queued; without it the threads
    // would exit at once.
    explicit Workers(asio::executor_work_guard<asio::io_context::executor_type> g) : guard(std::move(g)) {}
    asio::executor_work_guard<asio::io_context::executor_type> guard;
    std::vector<std::thread> threads;
};

Runtime::Runtime() : m_workers(std::make_unique<Workers>(asio::make_work_guard(m_context))) {
    // hardware_concurrency may report 0, which clamps to 2; a 16-core machine gets 4 threads.
    unsigned count = std::clamp(std::thread::hardware_concurrency(), 2u, 4u);
    for (unsigned i = 0; i < count; ++i) {
        m_workers->threads.emplace_back([this, i] {
            std::string name = "runtime-" + std::to_string(i);
            // Linux limits thread names to 16 bytes including the terminator, and "runtime-0"
            // fits.
            pthread_setname_np(pthread_self(), name.c_str());
            m_context.run();
        });
    }
}

Runtime::~Runtime() {
    // stop makes run() return despite the guard and any queued handlers, which are not run, so the
    // joins below can finish.
    m_context.stop();
    for (auto& t : m_workers->threads) t.join();
}

Runtime& Runtime::get() {
    static Runtime runtime;
    return runtime;
}

void spawn_detached(Task<void> task, std::string name) {
    asio::co_spawn(Runtime::get().executor(), std::move(task),
                   [name = std::move(name)](std::exception_ptr error) {
                       if (!error) return;
                       try {
                           std::rethrow_exception(error);
                       } catch (const std::exception& e) {
                           log::get("webshell")->error("task {} ended with an exception: {}", name, e.what());
                       } catch (...) {
                           log::get("webshell")->error("task {} ended with an exception", name);
                       }
                   });
}

Task<void> sleep_for(std::chrono::nanoseconds duration) {
    // The timer uses the coroutine's own executor, so the coroutine resumes there.
    asio::steady_timer timer(co_await asio::this_coro::executor, duration);
    co_await timer.async_wait(asio::use_awaitable);
}

Task<bool> can_connect_loopback(std::uint16_t port) {
    asio::ip::tcp::socket socket(co_await asio::this_coro::executor);
    asio::error_code error;
    // redirect_error stores a failure such as a refused port in error instead of throwing, so it
    // yields false.
    co_await socket.async_connect({asio::ip::address_v4::loopback(), port},
                                  asio::redirect_error(asio::use_awaitable, error));
    bool connected = !error;
    // The error_code overload keeps a failing close from throwing after the result is known.
    socket.close(error);
    co_return connected;
}

}  // namespace webshell
