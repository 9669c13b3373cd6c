/*
 * Finds per-user and process directories on Linux. An environment variable counts only when it is
 * set, non-empty and absolute; otherwise the XDG locations fall back under HOME. temp() always
 * returns a path, and the executable comes from /proc.
 */
#include "webshell/dirs.hpp"

#include <cstdlib>
#include <system_error>

namespace webshell::dirs {
namespace {

std::optional<std::filesystem::path> absolute_env(const char* name) {
    const char* value = std::getenv(name);
    // A relative value would resolve against the working directory, so it is treated as unset.
    if (!value || !*value) return std::nullopt;
    std::filesystem::path path(value);
    if (!path.is_absolute()) return std::nullopt;
    return path;
}

std::optional<std::filesystem::path> xdg(const char* variable, const char* under_home) {
    if (auto dir = absolute_env(variable)) return dir;
    // For example, with XDG_DATA_HOME unset and HOME=/home/u, data() gives /home/u/.local/share;
    // with HOME also unusable the result is empty.
    if (auto h = home()) return *h / under_home;
    return std::nullopt;
}

}  // namespace

std::optional<std::filesystem::path> home() { return absolute_env("HOME"); }
std::optional<std::filesystem::path> data() { return xdg("XDG_DATA_HOME", ".local/share"); }
std::optional<std::filesystem::path> cache() { return xdg("XDG_CACHE_HOME", ".cache"); }

std::filesystem::path temp() {
    std::error_code ec;
    auto dir = std::filesystem::temp_directory_path(ec);
    // On error the function falls back to /tmp rather than failing.
    return ec ? std::filesystem::path("/tmp") : dir;
}

std::optional<std::filesystem::path> current_exe() {
    std::error_code ec;
    auto path = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) return std::nullopt;
    return path;
}

}  // namespace webshell::dirs
