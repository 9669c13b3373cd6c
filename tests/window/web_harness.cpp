/*
 * Runs the application inside the test process and gives the test's driver ways to act on it.
 * run_app builds and runs the application, starts the driver on a worker thread once Ready
 * arrives, and asks for exit code 0 when the driver returns, unless an exit was already requested.
 * Helpers called from the driver (close_window, page_eval and those built on it) post work to the
 * GTK main thread through the backend and wait for the result with a deadline, giving up once
 * loop_running shows the loop has ended. Mailbox gathers JSON values across threads from event
 * listeners or HTTP reports, and HttpServer serves registered pages and collects POSTed reports on
 * a loopback port from a thread of its own.
 */
#include "web_harness.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <future>
#include <list>

#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "acl_tables.hpp"
#include "app_core.hpp"
#include "context.hpp"

namespace web_harness {

// ---- Mailbox -------------------------------------------------------------------

void Mailbox::push(json value) {
    {
        // The lock is released before notify_all, so a woken waiter can take it at once instead of
        // blocking again.
        std::lock_guard lock(m_mutex);
        m_values.push_back(std::move(value));
    }
    m_changed.notify_all();
}

// Returns the oldest stored value that matches, including values pushed before the call, or
// nullopt if none matched by the deadline. Values are never removed, so one value can satisfy
// several waits and a match can come from a much earlier push.
std::optional<json> Mailbox::wait_for(const std::function<bool(const json&)>& match,
                                      std::chrono::milliseconds deadline) const {
    std::unique_lock lock(m_mutex);
    std::optional<json> found;
    // The predicate rescans the whole list, under the lock, on every wake-up, so a push that does
    // not match simply puts the waiter back to sleep.
    m_changed.wait_for(lock, deadline, [&] {
        for (const auto& value : m_values)
            if (match(value)) {
                found = value;
                return true;
            }
        return false;
    });
    return found;
}

std::vector<json> Mailbox::all() const {
    std::lock_guard lock(m_mutex);
    return m_values;
}

// The listener holds its own shared_ptr, so the mailbox stays alive as long as the listener does,
// even after the caller drops the returned pointer.
std::shared_ptr<Mailbox> collect(const webshell::AppHandle& app, const std::string& event) {
    auto box = std::make_shared<Mailbox>();
    app.listen(event, [box](const json& payload) { box->push(payload); });
    return box;
}

// ---- Contexts ------------------------------------------------------------------

webshell::WindowConfig window(const std::string& label, const std::string& url) {
    // The label is also used as the title because find_window looks windows up by their title.
    webshell::WindowConfig config;
    config.label = label;
    config.title = label;
    config.url = url;
    config.width = 640;
    config.height = 480;
    config.visible = true;
    return config;
}

webshell::Context local_page_context(const std::string& html, const std::string& label) {
    // Assets refer to their bytes: keep every page for the whole process.
    static std::mutex mutex;
    static std::list<std::string> pages;
    std::string_view bytes;
    {
        std::lock_guard lock(mutex);
        // The string_view points into the list element; std::list never moves existing elements
        // when one is added, so views handed out earlier stay valid.
        bytes = pages.emplace_back(html);
    }
    webshell::Context context;
    context.config.product_name = "Tessaryn test";
    context.config.windows = {window(label)};
    context.acl = tessaryn::acl_tables();
    context.assets.add("/index.html", {bytes, "text/html"});
    return context;
}

// Titles are set to labels so that find_window, which matches titles, can locate the generated
// windows by label.
webshell::Context app_context() {
    auto context = tessaryn::generate_context();
    for (auto& w : context.config.windows) {
        w.title = w.label;
        w.visible = true;
    }
    return context;
}

// ---- Running -------------------------------------------------------------------

namespace {

// Whether an application's loop is running: nothing is waited for once it
// has ended.
std::atomic<bool> loop_running{false};

// Shared by the run callback, the worker thread and tasks posted to the main thread; the mutex
// guards events and exiting, which are read and written from more than one thread.
struct RunState {
    std::mutex mutex;
    std::vector<webshell::RunEvent> events;
    bool exiting = false;
    guint watchdog = 0;
    std::function<void(const webshell::AppHandle&)> drive;
    std::thread worker;
};

// Fires once after 30 seconds and ends the run with code 1. data is a heap copy of the handle,
// deleted by the destroy notify given when the source was added.
gboolean watchdog_fired(gpointer data) {
    auto* handle = static_cast<webshell::AppHandle*>(data);
    ADD_FAILURE() << "watchdog: the scenario did not finish in time";
    handle->exit(1);
    return G_SOURCE_REMOVE;
}

// Walks down through single-child containers until it reaches a web view; any widget that is not a
// GtkBin ends the search with null.
WebKitWebView* find_view_in(GtkWidget* widget) {
    while (widget) {
        if (WEBKIT_IS_WEB_VIEW(widget)) return WEBKIT_WEB_VIEW(widget);
        if (!GTK_IS_BIN(widget)) return nullptr;
        widget = gtk_bin_get_child(GTK_BIN(widget));
    }
    return nullptr;
}

// Matches by title and also requires a web view inside, so another toplevel with the same title
// but no web view is skipped. It makes GTK calls and is only called from tasks run on the main
// thread.
GtkWindow* find_window(const std::string& label) {
    GList* toplevels = gtk_window_list_toplevels();
    GtkWindow* found = nullptr;
    for (GList* it = toplevels; it && !found; it = it->next) {
        auto* w = GTK_WINDOW(it->data);
        const char* title = gtk_window_get_title(w);
        if (title && label == title && find_view_in(GTK_WIDGET(w))) found = w;
    }
    g_list_free(toplevels);
    return found;
}

}  // namespace

RunRecord run_app(webshell::Context context, const std::function<void(const webshell::AppHandle&)>& drive,
                  webshell::Builder builder) {
    // On a build failure, the failure is recorded and a default-constructed record is returned
    // without running anything.
    auto built = builder.build(std::move(context));
    if (!built) {
        ADD_FAILURE() << "the application was not built: " << built.error().message;
        return {};
    }
    auto app = std::move(built).value();
    // The run callback outlives this call inside the core: it keeps only
    // shared state.
    auto state = std::make_shared<RunState>();
    state->drive = drive;
    // run blocks until the loop ends; each event is recorded under the lock before it is acted on,
    // so the record keeps the order the core delivered them in.
    int code = app.run([state](const webshell::AppHandle& handle, webshell::RunEvent event) {
        {
            std::lock_guard lock(state->mutex);
            state->events.push_back(event);
            // Once set, the posted check after the driver skips its own exit(0), so a window-close
            // exit is not followed by a second request.
            if (std::holds_alternative<webshell::run_event::ExitRequested>(event)) state->exiting = true;
        }
        if (std::holds_alternative<webshell::run_event::Ready>(event)) {
            loop_running = true;
            // The watchdog gets its own heap copy of the handle, because the callback's handle
            // argument does not outlive this call.
            state->watchdog = g_timeout_add_seconds_full(
                G_PRIORITY_DEFAULT, 30, watchdog_fired, new webshell::AppHandle(handle),
                +[](gpointer data) { delete static_cast<webshell::AppHandle*>(data); });
            // The worker captures the handle and the shared state by value; it is joined only
            // after run returns.
            state->worker = std::thread([state, handle] {
                state->drive(handle);
                // Decided on the main thread, after whatever the driver
                // started there (a window closing) has run.
                handle.core().backend().post([state, handle] {
                    std::lock_guard lock(state->mutex);
                    if (!state->exiting) handle.exit(0);
                });
            });
        } else if (std::holds_alternative<webshell::run_event::Exit>(event)) {
            loop_running = false;
            // exchange zeroes the stored id so the source is removed at most once; removing it
            // runs the destroy notify that deletes the handle copy.
            if (state->watchdog) g_source_remove(std::exchange(state->watchdog, 0));
        }
    });
    // A driver still waiting on the main thread when the loop ends is released because
    // loop_running has gone false, so this join does not wait for the full patience.
    if (state->worker.joinable()) state->worker.join();
    std::lock_guard lock(state->mutex);
    return {code, state->events};
}

// Runs fn on the main thread and blocks the caller until it has finished. The promise is shared,
// so the posted task still has somewhere to report if this call has already given up. If the loop
// has ended or patience runs out, a failure is recorded and the call returns, perhaps before fn
// ran.
void on_main(const webshell::AppHandle& app, std::function<void()> fn) {
    auto done = std::make_shared<std::promise<void>>();
    auto future = done->get_future();
    app.core().backend().post([fn = std::move(fn), done] {
        fn();
        done->set_value();
    });
    auto until = std::chrono::steady_clock::now() + patience;
    // Polling every 50 ms lets an ended loop be noticed instead of waiting for a task that will
    // never run.
    while (future.wait_for(50ms) != std::future_status::ready) {
        if (!loop_running || std::chrono::steady_clock::now() >= until) {
            ADD_FAILURE() << "the main loop did not run a task";
            return;
        }
    }
}

bool close_window(const webshell::AppHandle& app, const std::string& label) {
    bool closed = false;
    // closed is set only on the main thread and only when a window with that title and a web view
    // exists; otherwise it stays false.
    on_main(app, [&closed, label] {
        if (auto* w = find_window(label)) {
            // gtk_window_close behaves like the user pressing the close button, so the application
            // sees an ordinary close request rather than a destroyed widget.
            gtk_window_close(w);
            closed = true;
        }
    });
    return closed;
}

// body is the body of an async JavaScript function, so it may use await and must return its
// result. The result comes back as JSON: nullopt if no such window exists, the script throws, the
// loop ends or the deadline passes.
std::optional<json> page_eval(const webshell::AppHandle& app, const std::string& label, const std::string& body,
                              std::chrono::milliseconds deadline) {
    using Promise = std::promise<std::optional<json>>;
    auto promise = std::make_shared<Promise>();
    auto future = promise->get_future();
    app.core().backend().post([label, body, promise] {
        auto* w = find_window(label);
        auto* view = w ? find_view_in(GTK_WIDGET(w)) : nullptr;
        // set_value returns void, so this return only ends the task early.
        if (!view) return promise->set_value(std::nullopt);
        webkit_web_view_call_async_javascript_function(
            view, body.c_str(), static_cast<gssize>(body.size()), nullptr, nullptr, nullptr, nullptr,
            +[](GObject* source, GAsyncResult* result, gpointer data) {
                // The heap copy of the shared_ptr passed as callback data is taken over here and
                // freed when the callback returns, which keeps the promise alive until the result
                // is set.
                std::unique_ptr<std::shared_ptr<Promise>> promise(static_cast<std::shared_ptr<Promise>*>(data));
                GError* error = nullptr;
                JSCValue* value =
                    webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &error);
                if (!value) {
                    g_clear_error(&error);
                    return (*promise)->set_value(std::nullopt);
                }
                // An undefined result, or one that cannot be turned into JSON text, becomes JSON
                // null; text that fails to parse becomes a discarded value instead of throwing
                // inside a GLib callback.
                json out = nullptr;
                if (!jsc_value_is_undefined(value)) {
                    if (gchar* text = jsc_value_to_json(value, 0)) {
                        out = json::parse(text, nullptr, false);
                        g_free(text);
                    }
                }
                g_object_unref(value);
                (*promise)->set_value(std::move(out));
            },
            new std::shared_ptr<Promise>(promise));
    });
    auto until = std::chrono::steady_clock::now() + deadline;
    while (future.wait_for(50ms) != std::future_status::ready)
        if (!loop_running || std::chrono::steady_clock::now() >= until) return std::nullopt;
    return future.get();
}

// Re-evaluates every 25 ms until the result matches or the deadline passes, and returns the last
// result even when it never matched, so callers must check the match themselves.
std::optional<json> page_wait(const webshell::AppHandle& app, const std::string& label, const std::string& body,
                              const std::function<bool(const json&)>& match, std::chrono::milliseconds deadline) {
    auto until = std::chrono::steady_clock::now() + deadline;
    std::optional<json> last;
    // The loop also stops as soon as the application's loop has ended, since no evaluation could
    // be answered after that.
    while (loop_running && std::chrono::steady_clock::now() < until) {
        last = page_eval(app, label, body, deadline);
        if (last && match(*last)) return last;
        std::this_thread::sleep_for(25ms);
    }
    return last;
}

bool page_loaded(const webshell::AppHandle& app, const std::string& label, const std::string& url) {
    auto state = page_wait(app, label, "return {href: location.href, ready: document.readyState};",
                           [&](const json& s) { return s.value("href", "") == url && s.value("ready", "") == "complete"; });
    return state && state->value("href", "") == url && state->value("ready", "") == "complete";
}

// Sends numbered "startup-status" events until the page shows one, which proves its listeners are
// in place. Each attempt sends a new number, so a "ready " text can only come from an event the
// page received.
bool start_page_listening(const webshell::AppHandle& app) {
    if (!page_loaded(app, "main", "tessaryn://localhost/index.html")) return false;
    auto until = std::chrono::steady_clock::now() + patience;
    for (int n = 1; std::chrono::steady_clock::now() < until; ++n) {
        app.emit("startup-status", "ready " + std::to_string(n));
        // The page's two listen calls were made together: once one event
        // shows, the answer to this evaluation came after both were handled.
        auto status = page_eval(app, "main", "return document.getElementById('status').textContent;");
        if (status && status->is_string() && status->get<std::string>().starts_with("ready ")) return true;
    }
    return false;
}

std::optional<json> page_invoke(const webshell::AppHandle& app, const std::string& label, const std::string& cmd,
                                const json& args) {
    return page_eval(app, label,
                     "try { return {resolved: (await window.__TESSARYN_IPC__.invoke(" + json(cmd).dump() + ", " +
                         args.dump() + ")) ?? null}; } catch (e) { return {rejected: String(e)}; }");
}

// ---- HttpServer ----------------------------------------------------------------

HttpServer::HttpServer() {
    m_listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // The zeroed address leaves port 0, so the kernel picks a free port, which getsockname then
    // reads back into address.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (m_listener < 0 || bind(m_listener, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
        listen(m_listener, 16) != 0 || getsockname(m_listener, reinterpret_cast<sockaddr*>(&address), &length) != 0 ||
        pipe2(m_wake, O_CLOEXEC) != 0) {
        ADD_FAILURE() << "cannot listen on a loopback port";
        // Returning here leaves no thread running, so the destructor only closes descriptors.
        return;
    }
    m_port = ntohs(address.sin_port);
    m_thread = std::thread([this] { serve(); });
}

HttpServer::~HttpServer() {
    if (m_thread.joinable()) {
        (void)!write(m_wake[1], "x", 1);
        m_thread.join();
    }
    for (int fd : {m_listener, m_wake[0], m_wake[1]})
        if (fd >= 0) close(fd);
}

void HttpServer::page(const std::string& path, const std::string& html) {
    std::lock_guard lock(m_mutex);
    m_pages[path] = html;
}

std::string HttpServer::url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(m_port) + path;
}

namespace {

// The length of a complete request at the start of `in`, or 0.
std::size_t complete_request(const std::string& in) {
    auto end = in.find("\r\n\r\n");
    if (end == std::string::npos) return 0;
    std::size_t body = 0;
    std::string head = in.substr(0, end);
    for (auto& c : head) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    // The header is lowercased, so the field name matches in any case, and the search starts at a
    // line break, so only a field at the start of a line counts. 17 is the length of
    // "\r\ncontent-length:"; stoul skips the space after the colon.
    if (auto at = head.find("\r\ncontent-length:"); at != std::string::npos)
        body = std::stoul(head.substr(at + 17));
    // For example, "POST /report HTTP/1.1\r\nContent-Length: 2\r\n\r\n{}" has its blank line
    // ending at end + 4 and is complete only once both body bytes have arrived.
    return in.size() >= end + 4 + body ? end + 4 + body : 0;
}

}  // namespace

// Builds a whole response for a single request; every response carries Connection: close, so each
// connection serves exactly one request. OPTIONS gets 204 with permissive CORS headers, so pages
// from other origins can POST their reports.
std::string HttpServer::respond(const std::string& request) {
    auto line_end = request.find("\r\n");
    std::string line = request.substr(0, line_end);
    auto space = line.find(' ');
    std::string method = line.substr(0, space);
    std::string target = line.substr(space + 1, line.find(' ', space + 1) - space - 1);
    std::string path = target.substr(0, target.find('?'));
    std::string status = "404 Not Found", type = "text/plain", body = "not found";
    if (method == "OPTIONS") {
        status = "204 No Content";
        body.clear();
    } else if (method == "POST" && path == "/report") {
        // A report body that is not valid JSON is kept as a JSON string, so the report still
        // reaches the mailbox.
        std::string payload = request.substr(request.find("\r\n\r\n") + 4);
        auto value = json::parse(payload, nullptr, false);
        m_reports.push(value.is_discarded() ? json(payload) : value);
        status = "204 No Content";
        body.clear();
    } else if (method == "GET") {
        // m_pages is shared with page(), which is called from the test thread while this thread
        // serves.
        std::lock_guard lock(m_mutex);
        if (auto it = m_pages.find(path); it != m_pages.end()) {
            status = "200 OK";
            type = "text/html; charset=utf-8";
            body = it->second;
        }
    }
    return "HTTP/1.1 " + status + "\r\nContent-Type: " + type + "\r\nContent-Length: " + std::to_string(body.size()) +
           "\r\nAccess-Control-Allow-Origin: *\r\nAccess-Control-Allow-Headers: *\r\n"
           "Cache-Control: no-store\r\nConnection: close\r\n\r\n" +
           body;
}

// A single thread polls the listener, the wake pipe and every open client. Each client is read
// until a complete request has arrived, is answered once, and is then closed.
void HttpServer::serve() {
    struct Client {
        int fd;
        std::string in;
    };
    std::vector<Client> clients;
    for (;;) {
        std::vector<pollfd> fds{{m_listener, POLLIN, 0}, {m_wake[0], POLLIN, 0}};
        // Slot i + 2 belongs to clients[i]; the first two slots are always the listener and the
        // wake pipe.
        for (const auto& c : clients) fds.push_back({c.fd, POLLIN, 0});
        if (poll(fds.data(), fds.size(), -1) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        // A wake takes priority over pending requests; clients still open are closed after the
        // loop.
        if (fds[1].revents) break;
        std::vector<Client> open;
        for (std::size_t i = 0; i < clients.size(); ++i) {
            auto& client = clients[i];
            if (!fds[i + 2].revents) {
                open.push_back(std::move(client));
                continue;
            }
            char buffer[65536];
            ssize_t n = recv(client.fd, buffer, sizeof buffer, 0);
            if (n > 0) client.in.append(buffer, static_cast<std::size_t>(n));
            // A read of 0 (the peer closed) or an error closes the client without any response.
            std::size_t size = n > 0 ? complete_request(client.in) : 0;
            if (n > 0 && size == 0) {
                open.push_back(std::move(client));
                continue;
            }
            if (size > 0) {
                std::string response = respond(client.in.substr(0, size));
                for (std::size_t sent = 0; sent < response.size();) {
                    ssize_t m = send(client.fd, response.data() + sent, response.size() - sent, MSG_NOSIGNAL);
                    if (m <= 0) break;
                    sent += static_cast<std::size_t>(m);
                }
            }
            close(client.fd);
        }
        // Only clients still waiting for more bytes are kept; a connection accepted below is
        // polled from the next round on.
        clients = std::move(open);
        if (fds[0].revents) {
            int fd = accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd >= 0) clients.push_back({fd, {}});
        }
    }
    for (const auto& c : clients) close(c.fd);
}

}  // namespace web_harness
