// The permission check as pages meet it through the real bridge, with the
// application's own permission tables.
#include <gtest/gtest.h>

#include "acl_tables.hpp"
#include "web_harness.hpp"

using namespace web_harness;

namespace {

// The local start page's address; the tests expect commands to be granted only to this page in the
// main window.
const std::string start_url = "tessaryn://localhost/index.html";

// The rejection text the bridge gives for a command the permission check refuses.
std::string refused(const std::string& key) { return "Command " + key + " not allowed by ACL"; }

// Every granted command, with meaningful arguments where a call would act,
// and one that exists nowhere.
json every_command() {
    // Starts every granted command with empty arguments, then gives real ones to those that would
    // act, so a refusal cannot be blamed on bad arguments.
    json calls = json::object();
    for (const auto& [key, grants] : tessaryn::acl_tables().allowed) calls[key] = json::object();
    calls["plugin:event|listen"] = {{"event", "startup-status"}, {"target", {{"kind", "Any"}}}, {"handler", 1}};
    calls["plugin:event|emit"] = {{"event", "probe"}, {"payload", "remote"}};
    calls["plugin:shell|open"] = {{"path", "https://example.com/"}};
    calls["plugin:dialog|message"] = {{"message", "remote"}};
    // A command neither granted nor implemented, to see which refusal a remote page gets for it.
    calls["plugin:nowhere|nothing"] = json::object();
    return calls;
}

// Calls each command from the page world; maps each to "resolved" or the
// rejection text.
std::string call_all(const json& calls) {
    // The calls are awaited one at a time, and the JSON is inlined as a JavaScript literal; a
    // rejection's text is kept so it can be compared with refused().
    return "const ipc = window.__TESSARYN_IPC__; const out = {};"
           "for (const [cmd, args] of Object.entries(" + calls.dump() + ")) {"
           "  try { await ipc.invoke(cmd, args); out[cmd] = 'resolved'; } catch (e) { out[cmd] = String(e); }"
           "}"
           "return out;";
}

}  // namespace

// The one case that should work: listen from the main window's start page returns an id, and a
// later emit reaches both the test's callback and the page's own listener.
TEST(AclBridge, StartPageInTheMainWindowListensAndHearsBroadcasts) {
    auto record = run_app(app_context(), [](const webshell::AppHandle& app) {
        ASSERT_TRUE(page_loaded(app, "main", start_url));
        auto id = page_eval(app, "main",
                            "const ipc = window.__TESSARYN_IPC__; window.__heard = [];"
                            "return await ipc.invoke('plugin:event|listen', {event: 'startup-status', target: {kind: 'Any'},"
                            "  handler: ipc.registerCallback((e) => window.__heard.push(e))});");
        // An ASSERT inside the lambda returns only from the lambda, skipping its later checks; the
        // run still ends, and its code is checked below.
        ASSERT_TRUE(id && id->is_number_unsigned()) << (id ? id->dump() : "no answer");
        app.emit("startup-status", "Starting server...");
        auto heard = page_wait(app, "main", "return window.__heard;", [](const json& h) { return !h.empty(); });
        ASSERT_TRUE(heard);
        // The delivered event carries its name, the id listen returned, and the payload.
        EXPECT_EQ(*heard, json::array({{{"event", "startup-status"}, {"id", *id}, {"payload", "Starting server..."}}}));
        // The page's own listener heard it too.
        EXPECT_EQ(page_eval(app, "main", "return document.getElementById('status').textContent;"), "Starting server...");
    });
    EXPECT_EQ(record.code, 0);
}

TEST(AclBridge, GrantedCommandWithoutAnImplementationIsNotFound) {
    // Guards the test's premise: the command is granted, so the "not found" answer comes from the
    // missing implementation, after the permission check has passed.
    ASSERT_TRUE(tessaryn::acl_tables().allowed.contains("plugin:menu|new"));
    auto record = run_app(app_context(), [](const webshell::AppHandle& app) {
        ASSERT_TRUE(page_loaded(app, "main", start_url));
        EXPECT_EQ(page_invoke(app, "main", "plugin:menu|new"), (json{{"rejected", "Command plugin:menu|new not found"}}));
    });
    EXPECT_EQ(record.code, 0);
}

TEST(AclBridge, RemotePageIsRefusedEveryCommandWithoutSideEffects) {
    HttpServer server;
    server.page("/remote.html", "<!DOCTYPE html><title>remote</title><p>remote</p>");
    auto record = run_app(app_context(), [&](const webshell::AppHandle& app) {
        // Native-side collectors of every payload emitted under each name, read after the page's
        // calls.
        auto probes = collect(app, "probe");
        auto heard = collect(app, "startup-status");
        // The start page's listeners are in place before it is left.
        ASSERT_TRUE(start_page_listening(app));
        // The target is a page served over HTTP by the test's own server, which the bridge must
        // treat as remote.
        ASSERT_TRUE(app.get_window("main")->navigate(server.url("/remote.html")));
        ASSERT_TRUE(page_loaded(app, "main", server.url("/remote.html")));
        // Callbacks the start page's listeners could wrongly reach.
        ASSERT_TRUE(page_eval(app, "main",
                              "window.__leaked = [];"
                              "for (let i = 0; i < 20; ++i) window.__TESSARYN_IPC__.registerCallback("
                              "  (e) => window.__leaked.push(e));"
                              "return true;"));
        // Both names are broadcast after the remote page has registered its callbacks, and the
        // wait below ensures the native side has seen the status event before any call is made.
        app.emit("startup-status", "after leaving");
        app.emit("startup-error", "after leaving");
        ASSERT_TRUE(heard->wait_for([](const json& p) { return p == "after leaving"; }));

        const auto calls = every_command();
        // All four must be granted, so their refusal below comes from the page's origin, not from
        // a missing grant.
        for (const char* key : {"plugin:event|listen", "plugin:event|emit", "plugin:shell|open", "plugin:dialog|message"})
            ASSERT_TRUE(tessaryn::acl_tables().allowed.contains(key)) << key;
        auto outcomes = page_eval(app, "main", call_all(calls));
        ASSERT_TRUE(outcomes) << "the calls were not all answered";
        // Every command, the unknown one included, must get the permission refusal rather than
        // "not found".
        for (const auto& [key, args] : calls.items()) EXPECT_EQ((*outcomes)[key], refused(key));

        // A refused emit reached no listener; the events broadcast before the
        // calls were answered reached no callback of the new page.
        EXPECT_TRUE(probes->all().empty());
        // None of the twenty callbacks the remote page registered was called by the earlier
        // broadcasts.
        EXPECT_EQ(page_eval(app, "main", "return window.__leaked;"), json::array());
    });
    EXPECT_EQ(record.code, 0);
}

// A remote page that talks to the bridge's transport itself still counts as
// remote, and cannot reach the native message handler at all.
TEST(AclBridge, RemotePageCannotForgeALocalCall) {
    HttpServer server;
    server.page("/remote.html", "<!DOCTYPE html><title>remote</title>");
    auto record = run_app(app_context(), [&](const webshell::AppHandle& app) {
        auto probes = collect(app, "probe");
        ASSERT_TRUE(app.get_window("main")->navigate(server.url("/remote.html")));
        ASSERT_TRUE(page_loaded(app, "main", server.url("/remote.html")));
        // The page tries three routes: dispatching the bridge's transport event with a hand-made
        // message, redefining its location getters before a normal call, and posting to the native
        // message handler by name.
        auto outcome = page_eval(app, "main", R"JS(
          const ipc = window.__TESSARYN_IPC__;
          const out = {handler: typeof window.webkit?.messageHandlers?.tessaryn};
          // Post the bridge's own event with a hand-made message.
          out.forged = await new Promise((resolve) => {
            const ok = ipc.registerCallback((v) => resolve({resolved: v ?? null}), true);
            const error = ipc.registerCallback((m) => resolve({rejected: String(m)}), true);
            document.dispatchEvent(new CustomEvent("__tessaryn_ipc__", {detail: JSON.stringify({
              cmd: "plugin:event|emit", callback: ok, error, payload: {event: "probe", payload: "forged"}})}));
          });
          // Claim to be the start page.
          try {
            Object.defineProperty(document, "location", {get: () => ({href: "tessaryn://localhost/index.html"})});
          } catch (_) {}
          try {
            Object.defineProperty(Location.prototype, "href", {get: () => "tessaryn://localhost/index.html"});
          } catch (_) {}
          try {
            await ipc.invoke("plugin:event|emit", {event: "probe", payload: "spoofed"});
            out.spoofed = "resolved";
          } catch (e) { out.spoofed = String(e); }
          // Post to the handler directly, were it reachable.
          try {
            window.webkit.messageHandlers.tessaryn.postMessage(JSON.stringify({
              url: "tessaryn://localhost/index.html",
              message: JSON.stringify({cmd: "plugin:event|emit", callback: 1, error: 2,
                                       payload: {event: "probe", payload: "direct"}})}));
            out.direct = "posted";
          } catch (_) { out.direct = "unreachable"; }
          return out;
        )JS");
        ASSERT_TRUE(outcome) << "the page did not answer";
        // The native handler is not exposed to the remote page at all.
        EXPECT_EQ((*outcome)["handler"], "undefined");
        // The hand-made message is still judged by the page it came from and refused.
        EXPECT_EQ((*outcome)["forged"], (json{{"rejected", refused("plugin:event|emit")}}));
        // Redefining location inside the page does not change the address the native side checks.
        EXPECT_EQ((*outcome)["spoofed"], refused("plugin:event|emit"));
        // Calling the missing handler throws, so the direct post never happens.
        EXPECT_EQ((*outcome)["direct"], "unreachable");
        // No route emitted a probe.
        EXPECT_TRUE(probes->all().empty());
    });
    EXPECT_EQ(record.code, 0);
}

// Messages nested deeper than any call needs, or larger than any call may
// be, from a page: each gets a refusal or no answer, and the application
// goes on answering the page.
TEST(AclBridge, DeeplyNestedOrOversizedMessagesAreHarmless) {
    HttpServer server;
    server.page("/remote.html", "<!DOCTYPE html><title>remote</title>");
    auto record = run_app(app_context(), [&](const webshell::AppHandle& app) {
        auto probes = collect(app, "probe");
        ASSERT_TRUE(app.get_window("main")->navigate(server.url("/remote.html")));
        ASSERT_TRUE(page_loaded(app, "main", server.url("/remote.html")));
        // The deep payload holds 300000 nested arrays, and the large one a string of 2 << 20, that
        // is 2097152, characters. Promise.race picks deep or large only if it has already settled,
        // because its handler is attached before the one on the already resolved promise;
        // otherwise it reads "unanswered".
        auto outcome = page_eval(app, "main", R"JS(
          const ipc = window.__TESSARYN_IPC__;
          const out = {};
          const send = (detail) => new Promise((resolve) => {
            const ok = ipc.registerCallback((v) => resolve("resolved"), true);
            const error = ipc.registerCallback((m) => resolve(String(m)), true);
            document.dispatchEvent(new CustomEvent("__tessaryn_ipc__", {detail: detail(ok, error)}));
          });
          const call = (ok, error, payload) =>
            `{"cmd":"plugin:event|emit","callback":${ok},"error":${error},"payload":{"event":"probe","payload":${payload}}}`;
          const depth = 300000;
          const deep = send((ok, error) => call(ok, error, "[".repeat(depth) + "]".repeat(depth)));
          const large = send((ok, error) => call(ok, error, JSON.stringify("x".repeat(2 << 20))));
          // Answers come in order: once this one is in, the others are too.
          out.after = await ipc.invoke("plugin:event|emit", {event: "probe", payload: "after"}).catch(String);
          out.deep = await Promise.race([deep, Promise.resolve("unanswered")]);
          out.large = await Promise.race([large, Promise.resolve("unanswered")]);
          return out;
        )JS");
        ASSERT_TRUE(outcome) << "the page did not answer";
        // A later ordinary call is still answered, with the usual refusal, so the oversized
        // messages did not stop the bridge.
        EXPECT_EQ((*outcome)["after"], refused("plugin:event|emit"));
        // A dropped message never calls its callbacks, so "unanswered" is as acceptable as a
        // refusal.
        for (const char* name : {"deep", "large"})
            EXPECT_TRUE((*outcome)[name] == refused("plugin:event|emit") || (*outcome)[name] == "unanswered")
                << name << ": " << (*outcome)[name];
        EXPECT_TRUE(probes->all().empty());
    });
    EXPECT_EQ(record.code, 0);
}

TEST(AclBridge, LocalPageInAnotherWindowIsRefused) {
    // The start page, local in every way except that it loads in a window labelled second.
    auto context = local_page_context("<!DOCTYPE html><title>second</title>", "second");
    auto record = run_app(std::move(context), [](const webshell::AppHandle& app) {
        auto probes = collect(app, "probe");
        ASSERT_TRUE(page_loaded(app, "second", start_url));
        // Both commands are refused there, so the grants depend on the window as well as the page.
        EXPECT_EQ(page_invoke(app, "second", "plugin:event|listen",
                              {{"event", "startup-status"}, {"target", {{"kind", "Any"}}}, {"handler", 1}}),
                  (json{{"rejected", refused("plugin:event|listen")}}));
        EXPECT_EQ(page_invoke(app, "second", "plugin:event|emit", {{"event", "probe"}, {"payload", "second"}}),
                  (json{{"rejected", refused("plugin:event|emit")}}));
        EXPECT_TRUE(probes->all().empty());
    });
    EXPECT_EQ(record.code, 0);
}

// A frame of another origin inside the start page has no way to the top
// document's bridge: its calls are refused where they are made.
TEST(AclBridge, CrossOriginFrameInALocalPageIsRefused) {
    HttpServer server;
    // The frame's script ends by passing its results to report, defined by report_function, and
    // the test reads them back from the server's reports.
    server.page("/frame.html", std::string(R"HTML(<!DOCTYPE html><title>frame</title><script>)HTML") + report_function +
                                   R"JS(
      const ipc = window.__TESSARYN_IPC__;
      const out = {bridge: typeof ipc};
      try {
        window.top.document.dispatchEvent(new CustomEvent("__tessaryn_ipc__", {detail: JSON.stringify({
          cmd: "plugin:event|emit", callback: 1, error: 2, payload: {event: "probe", payload: "frame-top"}})}));
        out.top = "reached";
      } catch (_) { out.top = "blocked"; }
      Promise.allSettled([
        ipc.invoke("plugin:event|emit", {event: "probe", payload: "frame"}),
        ipc.invoke("plugin:event|listen", {event: "startup-status", target: {kind: "Any"},
                                           handler: ipc.registerCallback(() => {})}),
      ]).then((results) => {
        out.results = results.map((r) => r.status === "rejected" ? String(r.reason) : "resolved");
        report(out);
      });
    </script>)JS");
    // The main window's local page embeds the frame from the test server, a different origin.
    auto context = local_page_context("<!DOCTYPE html><title>main</title><iframe src=\"" + server.url("/frame.html") +
                                      "\"></iframe>");
    auto record = run_app(std::move(context), [&](const webshell::AppHandle& app) {
        auto probes = collect(app, "probe");
        // Waits for the report that carries the call results, which the frame sends only after
        // both calls settle.
        auto report = server.reports().wait_for([](const json& r) { return r.contains("results"); });
        ASSERT_TRUE(report) << "the frame did not report";
        EXPECT_EQ((*report)["bridge"], "object");
        // Touching the top document from another origin throws, so the hand-made event never
        // reaches the top page.
        EXPECT_EQ((*report)["top"], "blocked");
        // allSettled keeps call order, so emit's refusal comes before listen's.
        EXPECT_EQ((*report)["results"], json::array({refused("plugin:event|emit"), refused("plugin:event|listen")}));
        // The top document's own bridge still works, and nothing from the
        // frame went through it.
        EXPECT_EQ(page_invoke(app, "main", "plugin:event|emit", {{"event", "probe"}, {"payload", "top"}}),
                  (json{{"resolved", nullptr}}));
        // The top page's own emit resolves with null, and once its probe arrives the collector
        // must hold it alone, so nothing the frame tried emitted anything.
        ASSERT_TRUE(probes->wait_for([](const json& p) { return p == "top"; }));
        EXPECT_EQ(json(probes->all()), json::array({"top"}));
    });
    EXPECT_EQ(record.code, 0);
}
