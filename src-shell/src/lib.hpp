#pragma once
// The application: assembles the shell, runs its event loop, and on the way
// starts the background tasks that bring the local servers up.

namespace tessaryn {

// Runs the application until its event loop has finished. A failure to
// assemble it ends the process with status 101.
void run();

}  // namespace tessaryn
