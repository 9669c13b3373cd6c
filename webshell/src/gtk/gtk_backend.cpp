// The Linux backend: GTK 3 windows with WebKitGTK web views.

#include <gtk/gtk.h>
#include <glib-unix.h>
#include <webkit2/webkit2.h>

#include <map>
#include <utility>

#include "../bridge_scripts.hpp"
#include "dialogs.hpp"
#include "webshell/backend.hpp"
#include "webshell/dirs.hpp"

#ifdef WEBSHELL_BENCH
#include "bench_probe.hpp"
#endif

namespace webshell {
namespace {

// The URI scheme that serves the app's bundled assets.
constexpr const char* app_scheme = "tessaryn";


// A GTK toplevel and the web view inside it. GTK owns both, and the backend keeps only these raw
// pointers.
struct NativeWindow {
    GtkWidget* window = nullptr;
    WebKitWebView* view = nullptr;
};

// Implements Backend with one GtkWindow and one WebKitWebView per label. GTK events (window
// destroy, load commits, script messages, Unix signals) are forwarded to host().
class GtkBackend final : public Backend {
public:
    explicit GtkBackend(const Config& config);
    ~GtkBackend() override;

    void run() override;
    void quit() override;
    void post(std::function<void()> fn) override;
    void create_window(const WindowConfig& config, const std::optional<Icon>& icon,
                       const std::string& start_url) override;
    void destroy_window(std::string_view label) override;
    Result<void> navigate(std::string_view label, const std::string& url) override;
    void evaluate(std::string_view label, std::string script) override;
    void start_dragging(std::string_view label) override;
    void toggle_maximize(std::string_view label) override;
    nlohmann::json query_window(std::string_view label, std::string_view what) override;
    void show_dialog(std::string_view label, DialogRequest request,
                     std::function<void(nlohmann::json)> done) override;
    std::optional<std::filesystem::path> resource_dir() const override;
    std::string app_url(std::string_view path) const override {
        return std::string(app_scheme) + "://localhost" + std::string(path);
    }
    bool is_app_url(std::string_view url) const override {
        // Matches on the scheme alone, so any host or path counts.
        return url.starts_with(std::string(app_scheme) + ":");
    }

private:
    NativeWindow* find(std::string_view label);
    WebKitUserContentManager* make_content_manager(const std::string& label);
    static void serve_asset(WebKitURISchemeRequest* request, gpointer self);

    // Keyed by window label. The transparent comparator lets a string_view look up entries without
    // building a std::string. Entries are erased by each window's destroy handler.
    std::map<std::string, NativeWindow, std::less<>> m_windows;
    // GLib source ids of the Unix signal watches that run adds; the destructor removes them.
    std::vector<guint> m_signal_sources;
    // True only while gtk_main is running; quit uses it to decide whether to defer.
    bool m_running = false;
};

// The default web context lives as long as the process and takes a scheme
// only once: the scheme is registered by the first backend and served by the
// one alive at the time of the request.
GtkBackend* serving_backend = nullptr;

GtkBackend::GtkBackend(const Config& config) {
    // The product name becomes the application name that GLib reports.
    if (!config.product_name.empty()) g_set_application_name(config.product_name.c_str());
    // One local app: no memory cache of decoded resources, no back/forward
    // page cache and no disk cache (its pages come from this machine).
    webkit_web_context_set_cache_model(webkit_web_context_get_default(), WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
    // std::exchange returns the old value and sets the flag, so this block runs once per process.
    static bool registered = false;
    if (!std::exchange(registered, true)) {
        auto* context = webkit_web_context_get_default();
        webkit_web_context_register_uri_scheme(context, app_scheme, &GtkBackend::serve_asset, nullptr, nullptr);
        auto* security = webkit_web_context_get_security_manager(context);
        // Secure: this scheme raises no mixed-content warnings when an https page includes it.
        // CORS-enabled: CORS requests are allowed for it.
        webkit_security_manager_register_uri_scheme_as_secure(security, app_scheme);
        webkit_security_manager_register_uri_scheme_as_cors_enabled(security, app_scheme);
    }
    // Each new backend takes over, so scheme requests go to the most recent one alive.
    serving_backend = this;
}

GtkBackend::~GtkBackend() {
    // The global is cleared only if it still points here, so a newer backend keeps serving.
    if (serving_backend == this) serving_backend = nullptr;
    // Removing the watches keeps their callback from reaching a destroyed backend.
    for (guint id : m_signal_sources) g_source_remove(id);
}

void GtkBackend::serve_asset(WebKitURISchemeRequest* request, gpointer) {
    // The user-data pointer is unused; the backend comes from serving_backend. With no backend or
    // no host, every path answers not found.
    auto* self = serving_backend;
    auto asset = self && self->host() ? self->host()->assets().resolve(webkit_uri_scheme_request_get_path(request))
                                      : std::nullopt;
    if (!asset) {
        GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not found");
        webkit_uri_scheme_request_finish_error(request, error);
        g_error_free(error);
        return;
    }
    // The bytes live in the executable for the whole run: no copy.
    GInputStream* stream = g_memory_input_stream_new_from_data(asset->bytes.data(),
                                                               static_cast<gssize>(asset->bytes.size()), nullptr);
    std::string mime(asset->mime_type);
    // finish keeps its own reference to the stream, so the local reference is released next.
    webkit_uri_scheme_request_finish(request, stream, static_cast<gint64>(asset->bytes.size()), mime.c_str());
    g_object_unref(stream);
}

void GtkBackend::run() {
    // Captureless so that it converts to a GSourceFunc; the backend arrives through data. SIGINT,
    // SIGTERM and SIGHUP ask the host to quit rather than ending the process, and the watch stays
    // installed for later signals.
    auto on_signal = +[](gpointer data) -> gboolean {
        auto* self = static_cast<GtkBackend*>(data);
        self->host()->on_quit_requested();
        return G_SOURCE_CONTINUE;
    };
    for (int sig : {SIGINT, SIGTERM, SIGHUP}) m_signal_sources.push_back(g_unix_signal_add(sig, on_signal, this));
    // on_ready is queued before gtk_main, so it runs in the loop's first idle pass, after
    // m_running is set.
    post([this] { host()->on_ready(); });
    m_running = true;
    gtk_main();
    m_running = false;
}

void GtkBackend::quit() {
    // Before gtk_main starts there is no loop to end, so the quit is queued to run once the loop
    // is running.
    if (m_running) gtk_main_quit();
    else post([this] { quit(); });
}

void GtkBackend::post(std::function<void()> fn) {
    // The idle callback receives only a pointer, so the function moves to the heap. The destroy
    // notifier deletes it after its single run (G_SOURCE_REMOVE). g_idle_add_full may be called
    // from any thread; fn runs in the thread that runs the default main context.
    auto* heap = new std::function<void()>(std::move(fn));
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        +[](gpointer data) -> gboolean {
            (*static_cast<std::function<void()>*>(data))();
            return G_SOURCE_REMOVE;
        },
        heap, +[](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

// Each window gets its own content manager with the bridge scripts, any extra page scripts, and a
// script-message handler tagged with the window's label, so each message is attributed to the
// window that sent it.
WebKitUserContentManager* GtkBackend::make_content_manager(const std::string& label) {
    auto* manager = webkit_user_content_manager_new();
    // Injected into every frame at document start, ahead of the page's own scripts, so
    // window.__TESSARYN_IPC__ exists when they run.
    auto* page = webkit_user_script_new(detail::page_world_script, WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES,
                                        WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    // Runs only in the top frame, inside the named isolated world where the message handler is
    // registered below.
    auto* isolated = webkit_user_script_new_for_world(
        detail::bridge_world_script, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
        WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, detail::bridge_world_name, nullptr, nullptr);
    webkit_user_content_manager_add_script(manager, page);
    webkit_user_content_manager_add_script(manager, isolated);
    webkit_user_script_unref(page);
    webkit_user_script_unref(isolated);
    // Extra scripts from page_scripts() are added after the two bridge scripts, into every frame
    // at document start.
    for (const auto& source : page_scripts()) {
        auto* script = webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES,
                                              WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
        webkit_user_content_manager_add_script(manager, script);
        webkit_user_script_unref(script);
    }
    // Registering in the named world makes window.webkit.messageHandlers.tessaryn visible to the
    // bridge-world script but not to the page world.
    webkit_user_content_manager_register_script_message_handler_in_world(
        manager, detail::bridge_handler_name, detail::bridge_world_name);
#ifdef WEBSHELL_BENCH
    bench::add_paint_report(manager);
#endif

    // Sender keeps a copy of the label for as long as the signal connection lasts; the destroy
    // notifier frees it.
    struct Sender {
        GtkBackend* self;
        std::string label;
    };
    auto on_message = +[](WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data) {
        auto* sender = static_cast<Sender*>(data);
        JSCValue* value = webkit_javascript_result_get_js_value(result);
        // Messages that are not strings, not JSON objects, or lack a string url or message are
        // dropped without any reply.
        if (!jsc_value_is_string(value)) return;
        gchar* text = jsc_value_to_string(value);
        // With exceptions off, bad JSON gives a discarded value, which is_object rejects.
        auto envelope = nlohmann::json::parse(text, nullptr, false);
        g_free(text);
        if (!envelope.is_object() || !envelope["url"].is_string() || !envelope["message"].is_string()) return;
#ifdef WEBSHELL_BENCH
        bench::milestone("window {} ipc {}", sender->label, envelope["message"].get_ref<const std::string&>());
#endif
        // A message from a window no longer in m_windows is ignored.
        auto* window = sender->self->find(sender->label);
        if (!window) return;
        // The host receives both the URL the bridge script reported and the URL WebKit has
        // committed; the latter is empty when WebKit has none.
        const char* committed = webkit_web_view_get_uri(window->view);
        sender->self->host()->on_ipc_message(sender->label, envelope["url"].get_ref<const std::string&>(),
                                             committed ? committed : "",
                                             envelope["message"].get_ref<const std::string&>());
    };
    // A detailed signal name, so only messages for this handler name reach on_message.
    std::string signal = std::string("script-message-received::") + detail::bridge_handler_name;
    g_signal_connect_data(manager, signal.c_str(), G_CALLBACK(on_message), new Sender{this, label},
                          +[](gpointer data, GClosure*) { delete static_cast<Sender*>(data); },
                          GConnectFlags(0));
    return manager;
}

// The RGBA bytes are copied so the pixbuf owns them, and the free callback releases the copy when
// the pixbuf is finalised. The rowstride is width*4, so a 32-pixel-wide icon has 128-byte rows.
GdkPixbuf* pixbuf_from(const Icon& icon) {
    auto* copy = static_cast<guchar*>(g_memdup2(icon.rgba.data(), icon.rgba.size()));
    return gdk_pixbuf_new_from_data(copy, GDK_COLORSPACE_RGB, TRUE, 8, static_cast<int>(icon.width),
                                    static_cast<int>(icon.height), static_cast<int>(icon.width * 4),
                                    +[](guchar* pixels, gpointer) { g_free(pixels); }, nullptr);
}

// The "Overlay" title bar: the page fills the whole window and the window
// buttons float over its top-right corner.
GtkWidget* overlay_buttons() {
    auto* bar = gtk_header_bar_new();
    gtk_header_bar_set_show_close_button(GTK_HEADER_BAR(bar), TRUE);
    // End and start alignment make the bar take only the top-right corner, not the whole top of
    // the overlay.
    gtk_widget_set_halign(bar, GTK_ALIGN_END);
    gtk_widget_set_valign(bar, GTK_ALIGN_START);
    auto* css = gtk_css_provider_new();
    // The CSS strips the header bar's background, border and height so only the buttons show over
    // the page.
    gtk_css_provider_load_from_data(
        css, "headerbar { background: none; border: none; box-shadow: none; min-height: 0; padding: 4px; }", -1,
        nullptr);
    gtk_style_context_add_provider(gtk_widget_get_style_context(bar), GTK_STYLE_PROVIDER(css),
                                   GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    // The style context keeps its own reference to the provider.
    g_object_unref(css);
    return bar;
}

// Builds the toplevel, applies the config, creates the web view with its own content manager,
// connects the destroy and commit handlers, records the window under its label and starts loading
// start_url. Maximising, fullscreen, showing and focus come last.
void GtkBackend::create_window(const WindowConfig& config, const std::optional<Icon>& icon,
                               const std::string& start_url) {
    auto* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window), config.title.c_str());
    gtk_window_set_default_size(GTK_WINDOW(window), static_cast<int>(config.width), static_cast<int>(config.height));
    gtk_window_set_resizable(GTK_WINDOW(window), config.resizable);
    gtk_window_set_decorated(GTK_WINDOW(window), config.decorations);
    gtk_window_set_deletable(GTK_WINDOW(window), config.closable);
    // Only bounds that are set are hinted. A missing max side becomes G_MAXSHORT and a missing min
    // side becomes 0, so max_width 800 alone gives a maximum of 800 by G_MAXSHORT.
    if (config.min_width || config.min_height || config.max_width || config.max_height) {
        GdkGeometry hints{};
        int mask = 0;
        if (config.min_width || config.min_height) {
            hints.min_width = static_cast<int>(config.min_width.value_or(0));
            hints.min_height = static_cast<int>(config.min_height.value_or(0));
            mask |= GDK_HINT_MIN_SIZE;
        }
        if (config.max_width || config.max_height) {
            hints.max_width = static_cast<int>(config.max_width.value_or(G_MAXSHORT));
            hints.max_height = static_cast<int>(config.max_height.value_or(G_MAXSHORT));
            mask |= GDK_HINT_MAX_SIZE;
        }
        gtk_window_set_geometry_hints(GTK_WINDOW(window), nullptr, &hints, GdkWindowHints(mask));
    }
    // Centring wins over an explicit position, and a position needs both x and y.
    if (config.center) gtk_window_set_position(GTK_WINDOW(window), GTK_WIN_POS_CENTER);
    else if (config.x && config.y) gtk_window_move(GTK_WINDOW(window), int(*config.x), int(*config.y));
    if (icon) {
        GdkPixbuf* pixbuf = pixbuf_from(*icon);
        // The window keeps its own reference to the pixbuf, so the local one is released.
        gtk_window_set_icon(GTK_WINDOW(window), pixbuf);
        g_object_unref(pixbuf);
    }

    auto* manager = make_content_manager(config.label);
    auto* view = WEBKIT_WEB_VIEW(webkit_web_view_new_with_user_content_manager(manager));
    // The view holds the manager, so the reference from its creation is dropped here.
    g_object_unref(manager);
    auto* settings = webkit_web_view_get_settings(view);
    // Developer extras are off for every window.
    webkit_settings_set_enable_developer_extras(settings, FALSE);
    webkit_settings_set_enable_javascript(settings, !config.javascript_disabled);
    // Software rendering: the pages are forms and text, and the GL stack that
    // a composited web view loads costs more memory than the rest of the web
    // process and delays the first paint (bench/RESULTS.md, B3).
    webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);

    // Overlay applies only to decorated windows; undecorated ones take the path below.
    if (config.title_bar_style == TitleBarStyle::overlay && config.decorations) {
        // An empty title bar keeps client-side borders but draws no title.
        gtk_window_set_titlebar(GTK_WINDOW(window), gtk_fixed_new());
        auto* overlay = gtk_overlay_new();
        gtk_container_add(GTK_CONTAINER(overlay), GTK_WIDGET(view));
        gtk_container_add(GTK_CONTAINER(window), overlay);
        // The buttons load the icon theme (~50 ms): they are added once the
        // window is on screen, long before the web process has painted.
        g_signal_connect(window, "map-event", G_CALLBACK(+[](GtkWidget* w, GdkEvent*, gpointer data) -> gboolean {
                             // Disconnects itself by its data pointer, so the buttons are added
                             // only on the first map.
                             g_signal_handlers_disconnect_by_data(w, data);
                             auto* buttons = overlay_buttons();
                             gtk_overlay_add_overlay(GTK_OVERLAY(data), buttons);
                             gtk_widget_show_all(buttons);
                             return FALSE;
                         }),
                         overlay);
    } else {
        // hidden_title replaces the default title bar with a header bar that has a close button
        // and no title of its own.
        if (config.hidden_title) {
            auto* bar = gtk_header_bar_new();
            gtk_header_bar_set_show_close_button(GTK_HEADER_BAR(bar), TRUE);
            gtk_window_set_titlebar(GTK_WINDOW(window), bar);
        }
        gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
    }

    // Label carries the backend and a copy of the label into the static handlers. Each connection
    // owns its own Label, freed by destroy_notify.
    struct Label {
        GtkBackend* self;
        std::string label;
    };
    auto destroy_notify = +[](gpointer data, GClosure*) { delete static_cast<Label*>(data); };
    g_signal_connect_data(window, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer data) {
                              auto* l = static_cast<Label*>(data);
                              // After the entry is erased, find returns null for this label, so
                              // later calls on it do nothing or fail.
                              if (auto it = l->self->m_windows.find(l->label); it != l->self->m_windows.end())
                                  l->self->m_windows.erase(it);
                              // The host is told after the entry is gone.
                              l->self->host()->on_window_destroyed(l->label);
                          }),
                          new Label{this, config.label}, destroy_notify, GConnectFlags(0));
    g_signal_connect_data(view, "load-changed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer data) {
                              auto* l = static_cast<Label*>(data);
                              // Only the commit stage of each load is forwarded.
                              if (event == WEBKIT_LOAD_COMMITTED) l->self->host()->on_page_committed(l->label);
                          }),
                          new Label{this, config.label}, destroy_notify, GConnectFlags(0));

#ifdef WEBSHELL_BENCH
    bench::watch_window(window, view, config.label);
#endif
    // Recorded before the load starts, so the window can be found by its label as soon as its page
    // sends messages.
    m_windows[config.label] = NativeWindow{window, view};
    webkit_web_view_load_uri(view, start_url.c_str());
    if (config.maximized) gtk_window_maximize(GTK_WINDOW(window));
    if (config.fullscreen) gtk_window_fullscreen(GTK_WINDOW(window));
    // Nothing is shown when visible is false, and focus applies only to a visible window.
    if (config.visible) gtk_widget_show_all(window);
    if (config.focus && config.visible) gtk_window_present(GTK_WINDOW(window));
}

NativeWindow* GtkBackend::find(std::string_view label) {
    auto it = m_windows.find(label);
    return it == m_windows.end() ? nullptr : &it->second;
}

void GtkBackend::destroy_window(std::string_view label) {
    auto* w = find(label);
    if (!w) return;
    // The page's process ends now rather than after this one has exited: its
    // tear-down overlaps the application's own exit.
    webkit_web_view_terminate_web_process(w->view);
    // Destroying the widget fires the destroy handler, which erases the entry and notifies the
    // host.
    gtk_widget_destroy(w->window);
}

Result<void> GtkBackend::navigate(std::string_view label, const std::string& url) {
    auto* w = find(label);
    if (!w) return make_error("window not found");
#ifdef WEBSHELL_BENCH
    bench::milestone("window {} navigating to {}", label, url);
#endif
    // The load runs asynchronously; success here only means the window exists.
    webkit_web_view_load_uri(w->view, url.c_str());
    return {};
}

void GtkBackend::evaluate(std::string_view label, std::string script) {
    // An unknown label is ignored. The script runs with no result callback, so its result and any
    // error go unreported.
    if (auto* w = find(label))
        webkit_web_view_evaluate_javascript(w->view, script.c_str(), static_cast<gssize>(script.size()), nullptr,
                                            nullptr, nullptr, nullptr, nullptr);
}

void GtkBackend::start_dragging(std::string_view label) {
    auto* w = find(label);
    if (!w) return;
    GdkDisplay* display = gtk_widget_get_display(w->window);
    GdkDevice* pointer = gdk_seat_get_pointer(gdk_display_get_default_seat(display));
    int x = 0, y = 0;
    gdk_device_get_position(pointer, nullptr, &x, &y);
    // Starts a move from the pointer's current root position with button 1, the button that the
    // page's mousedown handler checks for.
    gtk_window_begin_move_drag(GTK_WINDOW(w->window), 1, x, y, GDK_CURRENT_TIME);
}

void GtkBackend::toggle_maximize(std::string_view label) {
    auto* w = find(label);
    if (!w) return;
    if (gtk_window_is_maximized(GTK_WINDOW(w->window))) gtk_window_unmaximize(GTK_WINDOW(w->window));
    else gtk_window_maximize(GTK_WINDOW(w->window));
}

// Answers one named property of the window as JSON, or null for an unknown window or name. Sizes
// and positions are multiplied by the scale factor, so an 800x600 window at scale 2 reports
// 1600x1200.
nlohmann::json GtkBackend::query_window(std::string_view label, std::string_view what) {
    auto* w = find(label);
    if (!w) return nullptr;
    auto* window = GTK_WINDOW(w->window);
    int scale = gtk_widget_get_scale_factor(w->window);
    auto physical = [scale](int a, int b, const char* ka, const char* kb) {
        return nlohmann::json{{ka, a * scale}, {kb, b * scale}};
    };
    int a = 0, b = 0;
    GdkWindow* gdk = gtk_widget_get_window(w->window);
    // A window that is not yet realised has no GdkWindow, and every state flag then reads as off.
    GdkWindowState state = gdk ? gdk_window_get_state(gdk) : GdkWindowState(0);
    if (what == "inner_size") {
        gtk_window_get_size(window, &a, &b);
        return physical(a, b, "width", "height");
    }
    if (what == "outer_size") {
        // Frame extents include the decorations; without a GdkWindow, the inner size is reported
        // instead.
        if (gdk) {
            GdkRectangle frame;
            gdk_window_get_frame_extents(gdk, &frame);
            return physical(frame.width, frame.height, "width", "height");
        }
        gtk_window_get_size(window, &a, &b);
        return physical(a, b, "width", "height");
    }
    if (what == "inner_position" || what == "outer_position") {
        // The inner and outer positions give the same value.
        gtk_window_get_position(window, &a, &b);
        return physical(a, b, "x", "y");
    }
    if (what == "scale_factor") return scale;
    if (what == "title") return gtk_window_get_title(window) ? gtk_window_get_title(window) : "";
    if (what == "is_maximized") return gtk_window_is_maximized(window) != FALSE;
    if (what == "is_fullscreen") return (state & GDK_WINDOW_STATE_FULLSCREEN) != 0;
    if (what == "is_minimized") return (state & GDK_WINDOW_STATE_ICONIFIED) != 0;
    if (what == "is_focused") return gtk_window_is_active(window) != FALSE;
    if (what == "is_visible") return gtk_widget_is_visible(w->window) != FALSE;
    if (what == "is_decorated") return gtk_window_get_decorated(window) != FALSE;
    if (what == "is_resizable") return gtk_window_get_resizable(window) != FALSE;
    if (what == "is_closable") return gtk_window_get_deletable(window) != FALSE;
    if (what == "is_always_on_top") return (state & GDK_WINDOW_STATE_ABOVE) != 0;
    if (what == "is_enabled") return gtk_widget_is_sensitive(w->window) != FALSE;
    // Maximizable and minimizable both follow the resizable flag.
    if (what == "is_maximizable" || what == "is_minimizable") return gtk_window_get_resizable(window) != FALSE;
    if (what == "theme") {
        gboolean dark = FALSE;
        // Reads GTK's dark-theme preference setting, not anything specific to this window; false
        // gives "light".
        g_object_get(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", &dark, nullptr);
        return dark ? "dark" : "light";
    }
    return nullptr;
}

void GtkBackend::show_dialog(std::string_view label, DialogRequest request,
                             std::function<void(nlohmann::json)> done) {
    auto* w = find(label);
    // An unknown label shows the dialog without a parent window.
    auto* parent = w ? GTK_WINDOW(w->window) : nullptr;
    if (request.kind == DialogRequest::Kind::open || request.kind == DialogRequest::Kind::save)
        gtk::show_file_dialog(parent, request, std::move(done));
    else
        gtk::show_message_dialog(parent, request, std::move(done));
}

std::optional<std::filesystem::path> GtkBackend::resource_dir() const {
    // The executable's own directory is returned, and only when it contains a "resources"
    // subdirectory. /opt/app/bin/app with /opt/app/bin/resources present gives /opt/app/bin.
    auto exe = dirs::current_exe();
    if (!exe || !exe->has_parent_path()) return std::nullopt;
    auto dir = exe->parent_path();
    std::error_code ec;
    // The error_code overload makes a missing or unreadable path give false instead of throwing.
    if (!std::filesystem::is_directory(dir / "resources", ec)) return std::nullopt;
    return dir;
}

}  // namespace

std::unique_ptr<Backend> make_platform_backend(const Config& config) {
    // The windows' class is the identifier, as desktop entries name it.
    if (!config.identifier.empty()) {
        g_set_prgname(config.identifier.c_str());
        gdk_set_program_class(config.identifier.c_str());
    }
    // WebKit's monitor of the system's free memory reads /proc every 5 s from
    // this process, most of its CPU time when idle; one small local app has
    // little to give back under memory pressure. Set before any thread exists.
    g_setenv("WEBKIT_DISABLE_MEMORY_PRESSURE_MONITOR", "1", FALSE);
    // Returns null when GTK cannot initialise, for example with no display. This runs after the
    // environment variable is set and before the constructor touches WebKit.
    if (!gtk_init_check(nullptr, nullptr)) return nullptr;
    return std::make_unique<GtkBackend>(config);
}

}  // namespace webshell
