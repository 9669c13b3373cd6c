/*
 * Joins the user data base directory with the application identifier. ensure_data_dir also creates
 * that directory but returns the path even when creation fails, so a later file open is where such
 * a failure shows.
 */
#include "data_dir.hpp"

#include "identity.hpp"
#include "webshell/dirs.hpp"

namespace tessaryn {

webshell::Result<std::filesystem::path> data_dir() {
    auto base = webshell::dirs::data();
    if (!base) return webshell::make_error("no data directory: neither XDG_DATA_HOME nor HOME is set");
    return *base / app_identifier;
}

webshell::Result<std::filesystem::path> ensure_data_dir() {
    auto dir = data_dir();
    if (dir) {
        // create_directories does not treat an existing directory as an error.
        std::error_code ignored;
        std::filesystem::create_directories(dir.value(), ignored);
    }
    return dir;
}

}  // namespace tessaryn
