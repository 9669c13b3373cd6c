/*
 * Builds an application from the generated context with only the shell plugin, fetches that plugin
 * by its name, and checks may_open against a table. Web addresses with a host, mail addresses and
 * phone numbers pass. Local files, scripts, other schemes, bare paths, a scheme with nothing after
 * it and a leading space are refused. The script injected into pages must invoke the shell open
 * command.
 */
#include <gtest/gtest.h>

#include "context.hpp"
#include "headless_backend.hpp"
#include "webshell/plugins.hpp"

// Only targets matching the configured pattern reach the desktop's handler.
TEST(ShellPlugin, OpensOnlyTargetsMatchingThePattern) {
    auto context = tessaryn::generate_context();
    webshell::Builder builder;
    builder.plugin(std::make_unique<webshell::ShellPlugin>());
    auto record = std::make_shared<testing_support::HeadlessBackend::Record>();
    auto app = builder.build(std::move(context), std::make_unique<testing_support::HeadlessBackend>(record));
    ASSERT_TRUE(app.ok());
    auto* shell = app.value().handle().plugin<webshell::ShellPlugin>("shell");
    ASSERT_NE(shell, nullptr);
    struct Case {
        const char* target;
        bool allowed;
    } cases[] = {
        {"https://example.org/page", true}, {"http://localhost:3000/", true}, {"mailto:ada@example.org", true},
        {"tel:0123456", true},              {"file:///etc/passwd", false},    {"javascript:alert(1)", false},
        {"https://", false},                {"ftp://example.org", false},     {"/usr/bin/xterm", false},
        {"mailto:", false},                 {" https://example.org", false},
    };
    for (const auto& c : cases) EXPECT_EQ(shell->may_open(c.target), c.allowed) << c.target;
    EXPECT_NE(shell->page_script().find("plugin:shell|open"), std::string::npos);
}
