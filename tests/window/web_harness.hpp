#pragma once
// Running the application on the real GTK backend inside a test: a driver
// on a worker thread, a watchdog, script evaluation in a window's page, and
// a loopback HTTP server for remote pages.

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "webshell/app.hpp"

namespace web_harness {

using nlohmann::json;
using namespace std::chrono_literals;

// How long a test waits for any one thing the page or the app should do.
inline constexpr std::chrono::milliseconds patience = 15s;

// Values arriving from other threads, waited for with a deadline.
class Mailbox {
public:
    void push(json value);
    // The first value that satisfies `match`, or nothing after the deadline.
    std::optional<json> wait_for(const std::function<bool(const json&)>& match,
                                 std::chrono::milliseconds deadline = patience) const;
    std::vector<json> all() const;

private:
    mutable std::mutex m_mutex;
    mutable std::condition_variable m_changed;
    std::vector<json> m_values;
};

// Collects the payloads of a native listener for an event.
std::shared_ptr<Mailbox> collect(const webshell::AppHandle& app, const std::string& event);

// A window of the given label (also its title, by which tests find it).
webshell::WindowConfig window(const std::string& label = "main", const std::string& url = "index.html");

// A context with one visible window, the application's permission tables and
// `html` as the embedded start page.
webshell::Context local_page_context(const std::string& html, const std::string& label = "main");

// The application's own context (embedded start page, permission tables),
// with the main window titled after its label.
webshell::Context app_context();

struct RunRecord {
    int code = -1;
    std::vector<webshell::RunEvent> events;
};

// Builds the context on the GTK backend and runs the loop on this thread.
// Once the app is ready, `drive` runs on a worker thread; when it returns the
// app is asked to exit(0) unless it is already exiting. A watchdog fails the
// test and ends the loop if it is still running after 30 s.
RunRecord run_app(webshell::Context context, const std::function<void(const webshell::AppHandle&)>& drive,
                  webshell::Builder builder = {});

// Runs `body` as the body of an async function in the page world of a
// window's web view (from any thread but the main one) and returns its
// result as JSON; nothing on a script error or when there is no answer in
// time.
std::optional<json> page_eval(const webshell::AppHandle& app, const std::string& label, const std::string& body,
                              std::chrono::milliseconds deadline = patience);

// Polls `body` until its result satisfies `match`; returns the last result.
std::optional<json> page_wait(const webshell::AppHandle& app, const std::string& label, const std::string& body,
                              const std::function<bool(const json&)>& match,
                              std::chrono::milliseconds deadline = patience);

// Waits until the window's document has finished loading `url`.
bool page_loaded(const webshell::AppHandle& app, const std::string& label, const std::string& url);

// Calls `invoke(cmd, args)` from a window's page world and reports the
// outcome: {"resolved": value} or {"rejected": text}.
std::optional<json> page_invoke(const webshell::AppHandle& app, const std::string& label, const std::string& cmd,
                                const json& args = json::object());

// Waits until the embedded start page in the main window shows broadcast
// "startup-status" events: they are not replayed, so this announces until one
// shows. Leaves a "ready <n>" status behind.
bool start_page_listening(const webshell::AppHandle& app);

// Runs a function on the main thread and waits for it.
void on_main(const webshell::AppHandle& app, std::function<void()> fn);

// Closes a window as its title bar's close button does; false when there is
// no such window.
bool close_window(const webshell::AppHandle& app, const std::string& label);

// A loopback HTTP server on a port of the system's choosing. GET serves the
// pages set with page() (404 otherwise); POST /report collects the body,
// parsed as JSON when it is JSON.
class HttpServer {
public:
    HttpServer();
    ~HttpServer();
    HttpServer(const HttpServer&) = delete;
    HttpServer& operator=(const HttpServer&) = delete;

    void page(const std::string& path, const std::string& html);
    std::string url(const std::string& path) const;
    std::uint16_t port() const { return m_port; }
    Mailbox& reports() { return m_reports; }

private:
    void serve();
    std::string respond(const std::string& request);

    int m_listener = -1;
    int m_wake[2] = {-1, -1};
    std::uint16_t m_port = 0;
    std::mutex m_mutex;
    std::map<std::string, std::string> m_pages;
    Mailbox m_reports;
    std::thread m_thread;
};

// Script text for a page that reports to the server it was loaded from.
inline constexpr const char* report_function =
    "const report = (value) => fetch('/report', {method: 'POST', body: JSON.stringify(value)});";

}  // namespace web_harness
