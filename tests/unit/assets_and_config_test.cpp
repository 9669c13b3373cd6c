/*
 * Checks the generated context. Unknown paths in the asset table fall back to the start page,
 * including paths that climb with "..". The built-in configuration must have the expected
 * identity, window and plugin values. Malformed configuration must throw. SemVer parsing must
 * refuse loose forms.
 */
#include <gtest/gtest.h>

#include "context.hpp"
#include "webshell/assets.hpp"

TEST(AssetTable, StartPageForEveryUnknownPath) {
    auto context = tessaryn::generate_context();
    auto index = context.assets.resolve("/index.html");
    ASSERT_TRUE(index);
    EXPECT_EQ(index->mime_type, "text/html");
    EXPECT_NE(index->bytes.find("<title>Tessaryn</title>"), std::string_view::npos);
    for (const char* path : {"", "/", "/missing.js", "/../../etc/passwd", "/index.html/.."}) {
        auto asset = context.assets.resolve(path);
        ASSERT_TRUE(asset) << path;
        // Comparing data() pointers requires the very same stored bytes, not a copy with equal
        // contents.
        EXPECT_EQ(asset->bytes.data(), index->bytes.data()) << path;
    }
    // An empty table resolves nothing, so the fallback relies on an index being present.
    EXPECT_FALSE(webshell::AssetTable{}.resolve("/index.html"));
}

TEST(BuiltInConfiguration, WindowIdentityAndPlugins) {
    auto context = tessaryn::generate_context();
    const auto& c = context.config;
    EXPECT_EQ(c.product_name, "Tessaryn");
    EXPECT_EQ(c.version, "0.27.16");
    EXPECT_EQ(c.semver.major, 0u);
    EXPECT_EQ(c.semver.minor, 27u);
    EXPECT_EQ(c.semver.patch, 16u);
    EXPECT_EQ(c.identifier, "com.tessaryn.desktop");
    EXPECT_EQ(c.package.description, "Tessaryn desktop application");
    EXPECT_EQ(c.package.package_name, "tessaryn-vanta-desktop");
    EXPECT_EQ(c.dev_url, "http://localhost:3100/");
    EXPECT_FALSE(context.use_dev_url);
    EXPECT_FALSE(c.csp);
    ASSERT_EQ(c.windows.size(), 1u);
    const auto& w = c.windows[0];
    EXPECT_EQ(w.label, "main");
    EXPECT_EQ(w.title, "Tessaryn");
    EXPECT_EQ(w.url, "index.html");
    EXPECT_EQ(w.width, 1440);
    EXPECT_EQ(w.height, 900);
    EXPECT_EQ(w.min_width, 900);
    EXPECT_EQ(w.min_height, 600);
    // None of the optional size or position limits may be set.
    EXPECT_FALSE(w.max_width || w.max_height || w.x || w.y);
    EXPECT_EQ(w.title_bar_style, webshell::TitleBarStyle::overlay);
    EXPECT_TRUE(w.hidden_title);
    EXPECT_FALSE(w.drag_drop_enabled);
    EXPECT_FALSE(w.center);
    EXPECT_EQ(c.external_bin, std::vector<std::string>{"binaries/bun"});
    EXPECT_EQ(c.icons.size(), 5u);
    EXPECT_TRUE(c.shell_plugin.open);
    ASSERT_TRUE(context.default_window_icon);
    // 4096 bytes of RGBA are 1024 pixels at four bytes each.
    EXPECT_EQ(context.default_window_icon->rgba.size(), 4096u);
}

TEST(BuiltInConfiguration, MalformedConfigurationThrows) {
    EXPECT_THROW(tessaryn::parse_config("{"), std::exception);
    // Valid JSON that lacks required fields must throw too, not only broken syntax.
    EXPECT_THROW(tessaryn::parse_config(R"({"productName": "x"})"), std::exception);
}

TEST(SemVer, Parse) {
    EXPECT_TRUE(webshell::SemVer::parse("1.2.3-beta+7"));
    // Prerelease and build metadata are accepted. An empty string, two parts, a non-numeric part,
    // a leading zero, four parts and a "v" prefix are refused.
    for (const char* bad : {"", "1.2", "1.2.x", "01.2.3", "1.2.3.4", "v1.2.3"})
        EXPECT_FALSE(webshell::SemVer::parse(bad)) << bad;
}
