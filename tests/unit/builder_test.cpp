// Assembling the application from its plugins.
#include <gtest/gtest.h>

#include "headless_backend.hpp"
#include "webshell/app.hpp"

namespace {

// Refuses to initialize with a fixed message, and records in a flag whether its commands were ever
// registered.
class Failing final : public webshell::Plugin {
public:
    std::string_view name() const override { return "broken-thing"; }
    webshell::Result<void> initialize(const webshell::AppHandle&) override {
        return webshell::make_error("its settings are unreadable");
    }
    // The flag is static and never reset, so it stays false only if no Failing instance registers
    // commands anywhere in the test process.
    void register_commands(webshell::CommandRegistry&) override { registered = true; }
    static inline bool registered = false;
};

// Overrides only its name, so the base class must supply usable defaults for initialization and
// command registration.
class Fine final : public webshell::Plugin {
public:
    std::string_view name() const override { return "fine"; }
};

}  // namespace

TEST(Builder, PluginThatFailsToInitializeFailsTheBuildNamingIt) {
    auto record = std::make_shared<testing_support::HeadlessBackend::Record>();
    webshell::Builder builder;
    builder.plugin(std::make_unique<Fine>()).plugin(std::make_unique<Failing>());
    auto built = builder.build({}, std::make_unique<testing_support::HeadlessBackend>(record));
    ASSERT_FALSE(built);
    EXPECT_NE(built.error().message.find("broken-thing"), std::string::npos) << built.error().message;
    EXPECT_NE(built.error().message.find("its settings are unreadable"), std::string::npos) << built.error().message;
    // A plugin that fails to initialize must not get to register commands.
    EXPECT_FALSE(Failing::registered);
}
