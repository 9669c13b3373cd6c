// The embedded start page's own behaviour: with the real bridge, driven by
// the application's progress events, and opened without any bridge.
#include <gtest/gtest.h>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "test_support.hpp"
#include "web_harness.hpp"

using namespace web_harness;

namespace {

// What the page shows.
constexpr const char* read_page = R"JS(
  const status = document.getElementById("status");
  const error = document.getElementById("error");
  const spinner = document.querySelector(".spinner");
  return {
    status: status.textContent,
    error: error.textContent,
    errorShown: getComputedStyle(error).display !== "none",
    spinnerShown: getComputedStyle(spinner).display !== "none",
    elements: document.body.getElementsByTagName("*").length,
    injected: window.__injected === true,
    bridge: typeof window.__TESSARYN_IPC__,
  };
)JS";

// Builds an expected state for matches. "elements" is fixed at 4, so markup rendered as HTML would
// add elements and fail; "injected" false shows no handler from a payload ran. "bridge" is left
// out, so it is never compared.
json shows(const std::string& status, const std::string& error, bool error_shown, bool spinner_shown) {
    return {{"status", status}, {"error", error}, {"errorShown", error_shown}, {"spinnerShown", spinner_shown},
            {"elements", 4}, {"injected", false}};
}

// Subset match: only the keys in expected are compared, so extra keys such as "bridge" or "errors"
// are ignored, while a missing key fails.
bool matches(const json& state, const json& expected) {
    for (const auto& [key, value] : expected.items())
        if (!state.contains(key) || state[key] != value) return false;
    return true;
}

// If the page inserted this payload as HTML, the <b> and <img> elements would push the element
// count above 4, and the failing image's onerror would set window.__injected.
const std::string markup = R"(<b>x</b><img src=x onerror="window.__injected = true">)";

}  // namespace

// Each step's events are emitted together and the page is then polled for the expected state.
// Steps build on one another: step 4 shows that a new status keeps the previous error visible and
// the spinner hidden.
TEST(StartPage, ShowsProgressAndErrorsAsTheyArrive) {
    struct Step {
        std::vector<std::pair<std::string, std::string>> events;
        json expected;
    };
    const std::vector<Step> steps = {
        {{{"startup-status", "Starting server..."}, {"startup-status", "Waiting for the server..."},
          {"startup-status", "Almost ready"}},
         shows("Almost ready", "", false, true)},
        {{{"startup-error", "Failed to start: first"}}, shows("Startup failed", "Failed to start: first", true, false)},
        {{{"startup-error", "Failed to start: second"}}, shows("Startup failed", "Failed to start: second", true, false)},
        {{{"startup-status", "Retrying"}}, shows("Retrying", "Failed to start: second", true, false)},
        {{{"startup-error", markup}}, shows("Startup failed", markup, true, false)},
        {{{"startup-status", markup}}, shows(markup, markup, true, false)},
    };
    auto record = run_app(app_context(), [&](const webshell::AppHandle& app) {
        ASSERT_TRUE(page_loaded(app, "main", "tessaryn://localhost/index.html"));
        auto initial = page_eval(app, "main", read_page);
        ASSERT_TRUE(initial);
        EXPECT_TRUE(matches(*initial, shows("Loading…", "", false, true))) << initial->dump();

        // Events emitted before the page's listeners are in place would never reach it, and every
        // step would then time out.
        ASSERT_TRUE(start_page_listening(app)) << "the start page never showed a status event";

        for (std::size_t i = 0; i < steps.size(); ++i) {
            SCOPED_TRACE("step " + std::to_string(i + 1));
            for (const auto& [event, payload] : steps[i].events) app.emit(event, payload);
            // page_wait returns its last reading even if it never matched, which is why the ASSERT
            // below checks the match again.
            auto state = page_wait(app, "main", read_page, [&](const json& s) { return matches(s, steps[i].expected); });
            ASSERT_TRUE(state && matches(*state, steps[i].expected))
                << "expected " << steps[i].expected.dump() << "\nshown    " << (state ? state->dump() : "nothing");
        }
    });
    EXPECT_EQ(record.code, 0);
}

// Opened in a plain web view, without the bridge, the page keeps showing that
// it is loading and raises nothing.
TEST(StartPage, WithoutTheBridgeKeepsShowingLoading) {
    // This test builds its own web view without the application, so GTK must be initialised here;
    // it fails when no display can be opened.
    ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
    const auto source = testing_support::source_dir() / "src" / "index.html";
    std::string html = testing_support::read_file(source);
    ASSERT_FALSE(html.empty());
    // Note uncaught errors from the first script on.
    auto head = html.find("<head>");
    ASSERT_NE(head, std::string::npos);
    // head + 6 is just past the six characters of "<head>", so the error-recording script runs
    // before any of the page's own scripts.
    html.insert(head + 6,
                "<script>window.__errors = [];"
                "addEventListener('error', (e) => __errors.push(String(e.message)));"
                "addEventListener('unhandledrejection', (e) => __errors.push(String(e.reason)));</script>");

    // Outcome lives on this stack frame and the callbacks get its address, so they must all have
    // run or been removed before the test returns.
    struct Outcome {
        GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
        std::optional<json> state;
        bool timed_out = false;
    } outcome;
    auto* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    auto* view = WEBKIT_WEB_VIEW(webkit_web_view_new());
    gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
    gtk_widget_show_all(window);

    // The + turns each lambda into a plain function pointer, as GLib callbacks cannot capture;
    // state travels through the data pointer. Once loading finishes, read_page is wrapped in a
    // function and the errors recorded so far are added to its result.
    g_signal_connect(view, "load-changed", G_CALLBACK(+[](WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
                         if (event != WEBKIT_LOAD_FINISHED) return;
                         std::string body = std::string("const shown = (() => {") + read_page +
                                            "})(); return {...shown, errors: window.__errors};";
                         webkit_web_view_call_async_javascript_function(
                             view, body.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
                             +[](GObject* source, GAsyncResult* result, gpointer data) {
                                 auto* outcome = static_cast<Outcome*>(data);
                                 GError* error = nullptr;
                                 JSCValue* value = webkit_web_view_call_async_javascript_function_finish(
                                     WEBKIT_WEB_VIEW(source), result, &error);
                                 if (value) {
                                     gchar* text = jsc_value_to_json(value, 0);
                                     // Parsing with exceptions off turns unparseable text into a
                                     // discarded value instead of throwing inside a GLib callback.
                                     outcome->state = json::parse(text ? text : "null", nullptr, false);
                                     g_free(text);
                                     g_object_unref(value);
                                 } else {
                                     ADD_FAILURE() << "the page could not be read: " << error->message;
                                     g_clear_error(&error);
                                 }
                                 // The loop is quit whether reading the page worked or not, so the
                                 // assertions below always run.
                                 g_main_loop_quit(outcome->loop);
                             },
                             data);
                     }),
                     &outcome);
    // Ends the loop after 30 seconds if the page never finishes loading; returning G_SOURCE_REMOVE
    // makes it fire only once.
    guint watchdog = g_timeout_add_seconds(30, +[](gpointer data) -> gboolean {
        auto* outcome = static_cast<Outcome*>(data);
        outcome->timed_out = true;
        g_main_loop_quit(outcome->loop);
        return G_SOURCE_REMOVE;
    }, &outcome);

    // The file URI as base lets the page's relative references resolve against the source
    // directory.
    gchar* base = g_filename_to_uri(source.c_str(), nullptr, nullptr);
    webkit_web_view_load_html(view, html.c_str(), base);
    g_free(base);
    g_main_loop_run(outcome.loop);
    // A watchdog that has fired has already removed itself, so it is removed here only when it did
    // not fire.
    if (!outcome.timed_out) g_source_remove(watchdog);
    gtk_widget_destroy(window);
    g_main_loop_unref(outcome.loop);

    ASSERT_FALSE(outcome.timed_out) << "the page did not load";
    ASSERT_TRUE(outcome.state);
    const auto& state = *outcome.state;
    EXPECT_TRUE(matches(state, shows("Loading…", "", false, true))) << state.dump();
    EXPECT_EQ(state["bridge"], "undefined");
    // An empty array shows that neither an uncaught error nor an unhandled rejection happened
    // while the bridge was missing.
    EXPECT_EQ(state["errors"], json::array()) << state.dump();
}
