// The embedded start page on the application scheme, in a real web view.
#include <gtest/gtest.h>

#include <atomic>

#include "test_support.hpp"
#include "web_harness.hpp"

using namespace web_harness;

namespace {

// Reports, through the bridge's own event path, what the page in the main
// window is. `nonce` tells one report from another.
std::string report_document(int nonce) {
    return "await window.__TESSARYN_IPC__.invoke('plugin:event|emit', {event: 'probe', payload: {"
           "nonce: " + std::to_string(nonce) + ", href: location.href, title: document.title, "
           "type: document.contentType, text: document.documentElement.outerHTML}});";
}

}  // namespace

// Whatever path is asked for on the application scheme, the answer is the
// embedded start page: never a file from the disk.
TEST(Scheme, EveryPathServesTheEmbeddedStartPage) {
    testing_support::TempDir dir;
    const std::string secret = "tessaryn-disk-secret-5c1e";
    testing_support::write_file(dir / "secret.html", "<title>" + secret + "</title>" + secret);
    const std::string secret_path = (dir / "secret.html").string();

    const std::vector<std::string> addresses = {
        "tessaryn://localhost/index.html",
        "tessaryn://localhost/missing.js",
        "tessaryn://localhost/../../etc/passwd",
        "tessaryn://localhost/%2e%2e/%2e%2e/etc/passwd",
        "tessaryn://localhost/..%2f..%2fetc%2fpasswd",
        "tessaryn://localhost" + secret_path,
        "tessaryn://localhost/../../../../.." + secret_path,
        "tessaryn://localhost/index.html/../../..%2f..%2f.." + secret_path,
    };

    auto record = run_app(app_context(), [&](const webshell::AppHandle& app) {
        auto probes = collect(app, "probe");
        ASSERT_TRUE(page_loaded(app, "main", "tessaryn://localhost/index.html"));
        int nonce = 0;
        for (const auto& address : addresses) {
            SCOPED_TRACE(address);
            ++nonce;
            if (nonce > 1) {
                // Mark the current document so that its successor is recognised.
                ASSERT_TRUE(page_eval(app, "main", "window.__old_document = true; return true;"));
                ASSERT_TRUE(app.get_window("main")->navigate(address));
                auto loaded = page_wait(app, "main", "return !window.__old_document && document.readyState;",
                                        [](const json& v) { return v == "complete"; });
                ASSERT_TRUE(loaded && *loaded == "complete") << "the new document did not load";
            }
            ASSERT_TRUE(page_eval(app, "main", report_document(nonce)));
            auto report = probes->wait_for([&](const json& p) { return p.value("nonce", 0) == nonce; });
            ASSERT_TRUE(report) << "the page did not report";
            EXPECT_EQ((*report)["title"], "Tessaryn");
            EXPECT_EQ((*report)["type"], "text/html");
            EXPECT_TRUE((*report)["href"].get<std::string>().starts_with("tessaryn://localhost/"));
            const auto text = (*report)["text"].get<std::string>();
            EXPECT_NE(text.find("id=\"status\""), std::string::npos);
            EXPECT_EQ(text.find(secret), std::string::npos);
            EXPECT_EQ(text.find("root:"), std::string::npos);
        }
    });
    EXPECT_EQ(record.code, 0);
}
