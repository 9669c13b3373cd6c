#pragma once
// The startup sequence: brings the privacy engine and the web server up,
// reports progress to the windows, and points the main window at the app.

#include "webshell/app.hpp"
#include "webshell/runtime.hpp"

namespace tessaryn {

webshell::Task<webshell::Result<void>> startup(webshell::AppHandle app);

// The startup task: runs startup and reports a failure to the log and, as
// "startup-error", to the windows.
webshell::Task<void> startup_task(webshell::AppHandle app);

}  // namespace tessaryn
