#pragma once
// The background update check, once per launch.

#include "webshell/app.hpp"
#include "webshell/runtime.hpp"

namespace tessaryn {

// Waits 5 seconds, then asks the updater for a background check, or logs that
// there is no updater.
webshell::Task<void> update_check_task(webshell::AppHandle app);

}  // namespace tessaryn
