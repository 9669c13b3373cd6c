/*
 * Runs one delayed background update check through the Sparkle updater plugin, logging the
 * outcome.
 */
#include "update_check.hpp"

#include "logging.hpp"
#include "webshell/plugins.hpp"

namespace tessaryn {

webshell::Task<void> update_check_task(webshell::AppHandle app) {
    co_await webshell::sleep_for(std::chrono::seconds(5));
    auto* plugin = app.plugin<webshell::UpdaterPlugin>("sparkle-updater");
    // A missing plugin and a plugin without an updater both end in the same warning and no check.
    auto* updater = plugin ? plugin->updater() : nullptr;
    if (!updater) {
        lib_log().warn("Sparkle: updater unavailable (not running in a .app bundle)");
        co_return;
    }
    if (auto requested = updater->check_for_updates_in_background(); requested)
        lib_log().info("Sparkle: background update check started");
    else
        lib_log().warn("Sparkle: background check failed: {}", requested.error().message);
}

}  // namespace tessaryn
