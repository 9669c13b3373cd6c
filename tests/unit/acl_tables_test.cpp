/*
 * Checks the generated permission tables. They hold 97 command keys of the form
 * "plugin:<namespace>|<command>" with 98 grants, each limited to the local context and the main
 * window. The tests also check the number of commands in each namespace. Access checks must refuse
 * remote origins, other windows and commands never granted. Glob matching is covered as well.
 */
#include <gtest/gtest.h>

#include <map>

#include "acl_tables.hpp"
#include "webshell/acl.hpp"

using webshell::ExecutionContext;

namespace {

// Built once, on first use, as a function-local static.
const webshell::Acl& tables() {
    static const auto acl = tessaryn::acl_tables();
    return acl;
}

// The same label serves as both window and webview, and the page URL is fixed.
std::vector<const webshell::Grant*> check(const std::string& key, std::string_view window, ExecutionContext origin) {
    return webshell::check(tables(), key, {window, window, origin, "tessaryn://localhost/index.html"});
}

}  // namespace

TEST(AclTables, GrantsExactlyTheCommandsOfTheCapability) {
    const auto& acl = tables();
    EXPECT_EQ(acl.allowed.size(), 97u);
    EXPECT_TRUE(acl.denied.empty());
    std::map<std::string, int> per_namespace;
    std::size_t grants = 0;
    for (const auto& [key, list] : acl.allowed) {
        ASSERT_TRUE(key.starts_with("plugin:")) << key;
        // substr(7, ...) skips the seven characters of "plugin:" and keeps text up to '|';
        // "plugin:app|shell_version" counts toward "app".
        per_namespace[key.substr(7, key.find('|') - 7)]++;
        grants += list.size();
        for (const auto& grant : list) {
            EXPECT_EQ(grant.context, ExecutionContext::local) << key;
            EXPECT_EQ(grant.windows, std::vector<std::string>{"main"}) << key;
            EXPECT_TRUE(grant.webviews.empty()) << key;
        }
    }
    // 98 grants over 97 keys: the devtools toggle checked next carries two grants.
    EXPECT_EQ(grants, 98u);
    EXPECT_EQ(acl.allowed.at("plugin:webview|internal_toggle_devtools").size(), 2u);
    // These counts add up to 97, the number of keys.
    const std::map<std::string, int> expected = {
        {"app", 7}, {"event", 4}, {"image", 5}, {"menu", 22}, {"path", 8}, {"resources", 1}, {"tray", 11},
        {"webview", 4}, {"window", 27}, {"dialog", 5}, {"process", 2}, {"shell", 1},
    };
    EXPECT_EQ(per_namespace, expected);
    EXPECT_TRUE(acl.allowed.contains("plugin:app|shell_version"));
}

TEST(AclTables, RefusesWhatWasNotGranted) {
    struct Case {
        const char* key;
        const char* window;
        ExecutionContext origin;
        bool allowed;
    } cases[] = {
        {"plugin:event|listen", "main", ExecutionContext::local, true},
        {"plugin:event|unlisten", "main", ExecutionContext::local, true},
        {"plugin:window|start_dragging", "main", ExecutionContext::local, true},
        {"plugin:shell|open", "main", ExecutionContext::local, true},
        {"plugin:event|listen", "main", ExecutionContext::remote, false},  // the local web server's pages
        {"plugin:shell|open", "main", ExecutionContext::remote, false},
        {"plugin:dialog|message", "main", ExecutionContext::remote, false},
        {"plugin:event|listen", "other", ExecutionContext::local, false},
        {"plugin:window|set_title", "main", ExecutionContext::local, false},
        {"plugin:window|close", "main", ExecutionContext::local, false},
        {"plugin:shell|execute", "main", ExecutionContext::local, false},
        {"plugin:shell|spawn", "main", ExecutionContext::local, false},
        {"plugin:sparkle-updater|check_for_updates", "main", ExecutionContext::local, false},
        {"plugin:webview|set_webview_zoom", "main", ExecutionContext::local, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(!check(c.key, c.window, c.origin).empty(), c.allowed) << c.key << " from " << c.window;
    // No key may mention sparkle-updater at all, not just the command listed above.
    for (const auto& [key, grants] : tables().allowed) EXPECT_EQ(key.find("sparkle-updater"), std::string::npos);
}

TEST(AclTables, GlobPatterns) {
    EXPECT_TRUE(webshell::glob_match("main", "main"));
    EXPECT_FALSE(webshell::glob_match("main", "main2"));
    EXPECT_TRUE(webshell::glob_match("ma*", "main"));
    EXPECT_TRUE(webshell::glob_match("*", ""));
    EXPECT_TRUE(webshell::glob_match("m?in", "main"));
    // '?' must use exactly one character, so "m?in" cannot match the three-letter "mn".
    EXPECT_FALSE(webshell::glob_match("m?in", "mn"));
}
