// Events and navigation driven from threads other than the main one, seen by
// real pages.
#include <gtest/gtest.h>

#include "web_harness.hpp"

using namespace web_harness;

namespace {

// Listens to "startup-status" and reports each delivery, and the listener id
// once listening, as "probe" events.
constexpr const char* listening_page = R"HTML(<!DOCTYPE html>
<title>events</title>
<script>
  const ipc = window.__TESSARYN_IPC__;
  const probe = (payload) => ipc.invoke("plugin:event|emit", {event: "probe", payload});
  ipc.invoke("plugin:event|listen", {
    event: "startup-status",
    target: {kind: "Any"},
    handler: ipc.registerCallback((e) => probe({received: e})),
  }).then((id) => probe({listening: id}), (e) => probe({failed: String(e)}));
</script>)HTML";

}  // namespace

// The page reports its listener id as a "probe" before anything is broadcast, so the broadcast
// cannot arrive before the page is listening.
TEST(Events, BroadcastFromAWorkerThreadReachesAPageListener) {
    auto record = run_app(local_page_context(listening_page), [](const webshell::AppHandle& app) {
        auto probes = collect(app, "probe");
        auto listening = probes->wait_for([](const json& p) { return p.contains("listening") || p.contains("failed"); });
        ASSERT_TRUE(listening) << "the page did not start listening";
        // The listener id must be an unsigned number; it is expected back below as the "id" field
        // of the delivered event.
        ASSERT_TRUE((*listening)["listening"].is_number_unsigned()) << listening->dump();

        // The driver runs on a worker thread of its own.
        app.emit("startup-status", "Starting server...");
        auto received = probes->wait_for([](const json& p) { return p.contains("received"); });
        ASSERT_TRUE(received) << "the page listener was not called";
        // The delivered object carries the event name, the id returned by listen and the payload
        // unchanged.
        EXPECT_EQ((*received)["received"],
                  (json{{"event", "startup-status"}, {"id", (*listening)["listening"]}, {"payload", "Starting server..."}}));
    });
    EXPECT_EQ(record.code, 0);
}

// navigate is called from the driver's worker thread; the landing page reports its own address to
// the test server over HTTP, which does not depend on the bridge.
TEST(Events, NavigationFromAWorkerThreadLoadsTheAddress) {
    HttpServer server;
    server.page("/landing.html", std::string("<!DOCTYPE html><title>landing</title><script>") + report_function +
                                     "report({href: location.href, bridge: typeof window.__TESSARYN_IPC__});"
                                     "</script>");
    auto record = run_app(local_page_context("<!DOCTYPE html><title>start</title>"), [&](const webshell::AppHandle& app) {
        ASSERT_TRUE(page_loaded(app, "main", "tessaryn://localhost/index.html"));
        auto main = app.get_window("main");
        ASSERT_TRUE(main);
        // An unknown label yields an empty handle rather than a window.
        EXPECT_FALSE(app.get_window("nowhere"));
        ASSERT_TRUE(main->navigate(server.url("/landing.html")));
        // A report without "href" counts as the empty string and never matches.
        auto report = server.reports().wait_for([&](const json& r) { return r.value("href", "") == server.url("/landing.html"); });
        ASSERT_TRUE(report) << "the new address did not load";
        // "object" shows that the bridge is also present in a page loaded from an http address,
        // not only on the application scheme.
        EXPECT_EQ((*report)["bridge"], "object");
        EXPECT_TRUE(page_loaded(app, "main", server.url("/landing.html")));
    });
    EXPECT_EQ(record.code, 0);
}
