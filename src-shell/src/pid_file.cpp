/*
 * Places the server PID file under the cache directory, or the temporary directory when there is
 * none, and writes the server's id there for kill_orphaned_server.
 */
#include "pid_file.hpp"

#include <fstream>
#include <string>

#include "identity.hpp"
#include "webshell/dirs.hpp"

namespace tessaryn {

std::filesystem::path pid_file_path() {
    auto dir = webshell::dirs::cache().value_or(webshell::dirs::temp()) / app_identifier;
    std::error_code ignored;
    std::filesystem::create_directories(dir, ignored);
    return dir / "server.pid";
}

void write_pid_file(std::uint32_t pid) {
    // trunc replaces any older id; if the file cannot be opened, nothing is written and no error
    // is raised.
    std::ofstream out(pid_file_path(), std::ios::binary | std::ios::trunc);
    out << std::to_string(pid);
}

}  // namespace tessaryn
