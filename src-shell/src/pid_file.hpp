#pragma once
// The server PID file: the web server's process id, so that a server left
// running by a run that ended without its shutdown can be found next time.

#include <cstdint>
#include <filesystem>

namespace tessaryn {

// <cache dir>/<identifier>/server.pid; makes sure the directory exists.
// Without a home directory the temporary directory takes the cache's place.
std::filesystem::path pid_file_path();

// Writes the id in decimal, without a line terminator. Failures are ignored.
void write_pid_file(std::uint32_t pid);

}  // namespace tessaryn
