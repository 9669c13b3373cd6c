#pragma once
// Killing a web server left running by an earlier run.

#include <sys/types.h>

#include <optional>
#include <string_view>

namespace tessaryn {

// Reads the server PID file and, when it names a web server of ours whose
// application is gone, kills its process group; then removes the file. A
// file that cannot be read as UTF-8 text is left alone.
void kill_orphaned_server();

// The PID file's number: Unicode white space trimmed, an optional sign, then
// decimal digits within the signed 32-bit range.
std::optional<std::int32_t> parse_pid_text(std::string_view text);

// True when `pid` is alive, leads its own process group, runs our server
// script, and its parent is not a running instance of this application.
bool is_orphaned_server(pid_t pid);

}  // namespace tessaryn
