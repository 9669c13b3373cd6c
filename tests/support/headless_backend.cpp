/*
 * Runs a single-threaded work queue for tests and keeps windows as a set of labels. run() first
 * queues the host's on_ready callback, then runs posted functions until quit() raises a flag; post
 * and quit both wake it through one condition variable. Navigations and scripts are appended to
 * the shared Record under its own mutex, so a test thread can read them while the loop is running.
 */
#include "headless_backend.hpp"

namespace testing_support {

void HeadlessBackend::run() {
    post([this] { host()->on_ready(); });
    std::unique_lock lock(m_mutex);
    while (!m_quit) {
        m_wake.wait(lock, [this] { return m_quit || !m_queue.empty(); });
        // Checking m_quit here means work still queued when quit() is called is left unrun.
        while (!m_queue.empty() && !m_quit) {
            auto fn = std::move(m_queue.front());
            m_queue.pop_front();
            // The lock is released around each call so that a callback can post or quit without
            // deadlocking.
            lock.unlock();
            fn();
            lock.lock();
        }
    }
    m_quit = false;
}

void HeadlessBackend::quit() {
    std::lock_guard lock(m_mutex);
    m_quit = true;
    m_wake.notify_all();
}

void HeadlessBackend::post(std::function<void()> fn) {
    std::lock_guard lock(m_mutex);
    m_queue.push_back(std::move(fn));
    m_wake.notify_all();
}

void HeadlessBackend::create_window(const webshell::WindowConfig& config, const std::optional<webshell::Icon>&,
                                    const std::string&) {
    m_windows.insert(config.label);
}

void HeadlessBackend::destroy_window(std::string_view label) {
    if (auto it = m_windows.find(label); it != m_windows.end()) {
        // Copied before erasing, because label may point into the set's own string, which erase
        // frees.
        std::string name(label);
        m_windows.erase(it);
        host()->on_window_destroyed(name);
    }
}

webshell::Result<void> HeadlessBackend::navigate(std::string_view label, const std::string& url) {
    if (m_windows.find(label) == m_windows.end()) return webshell::make_error("window not found");
    std::lock_guard lock(m_record->mutex);
    m_record->navigations.push_back(url);
    return {};
}

void HeadlessBackend::evaluate(std::string_view, std::string script) {
    std::lock_guard lock(m_record->mutex);
    m_record->scripts.push_back(std::move(script));
}

}  // namespace testing_support
