/*
 * Adds benchmark instrumentation to WebKitGTK windows. add_paint_report injects the report script
 * into each page's top frame at document end, passing it the report URL. watch_window logs when a
 * window is mapped and when its page commits or finishes loading, each message tagged with the
 * window label.
 */
#pragma once
// Benchmark builds only (-DTESSARYN_BENCH=ON, see bench/). With
// TESSARYN_BENCH_REPORT set to a loopback http URL, every top-level page
// reports its first paint there (bench/report.js, in a script world of its
// own), and the milestones of the launch timeline are logged at debug level.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdlib>
#include <string>

#include <nlohmann/json.hpp>

#include "bench_report_script.h"
#include "webshell/log.hpp"

namespace webshell::bench {

inline void add_paint_report(WebKitUserContentManager* manager) {
    const char* url = std::getenv("TESSARYN_BENCH_REPORT");
    if (!url || !*url) return;
    // The URL is dumped as JSON, so it enters the source as a quoted, escaped string literal
    // passed to the expression in bench_report_script.
    std::string source = std::string(bench_report_script) + "(" + nlohmann::json(url).dump() + ");";
    // The script runs in its own named world, apart from the page's scripts. The manager keeps its
    // own reference, so the local one is dropped below.
    auto* script = webkit_user_script_new_for_world(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                    WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_END, "tessaryn-bench",
                                                    nullptr, nullptr);
    webkit_user_content_manager_add_script(manager, script);
    webkit_user_script_unref(script);
}

template <typename... Args>
inline void milestone(fmt::format_string<Args...> format, Args&&... args) {
    log::get("webshell")->debug(format, std::forward<Args>(args)...);
}

inline void watch_window(GtkWidget* window, WebKitWebView* view, const std::string& label) {
    // Each handler gets its own heap copy of the label, freed by the destroy notifier when the
    // handler is disconnected or the object is finalised.
    auto* name = g_strdup(label.c_str());
    g_signal_connect_data(window, "map-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer data) -> gboolean {
                              milestone("window {} shown", static_cast<const char*>(data));
                              // FALSE lets other map-event handlers run as well.
                              return FALSE;
                          }),
                          name, +[](gpointer data, GClosure*) { g_free(data); }, GConnectFlags(0));
    g_signal_connect_data(view, "load-changed", G_CALLBACK(+[](WebKitWebView* v, WebKitLoadEvent event, gpointer data) {
                              // The URI can be null before a load; it is then logged as empty.
                              const char* uri = webkit_web_view_get_uri(v);
                              if (event == WEBKIT_LOAD_COMMITTED)
                                  milestone("window {} committed {}", static_cast<const char*>(data), uri ? uri : "");
                              else if (event == WEBKIT_LOAD_FINISHED)
                                  milestone("window {} loaded {}", static_cast<const char*>(data), uri ? uri : "");
                          }),
                          g_strdup(label.c_str()), +[](gpointer data, GClosure*) { g_free(data); }, GConnectFlags(0));
}

}  // namespace webshell::bench
