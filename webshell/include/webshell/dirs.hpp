#pragma once
// The user's directories and the running executable, Linux conventions.

#include <filesystem>
#include <optional>

namespace webshell::dirs {

// $HOME when it is set to an absolute path.
std::optional<std::filesystem::path> home();
// $XDG_DATA_HOME when absolute, else ~/.local/share.
std::optional<std::filesystem::path> data();
// $XDG_CACHE_HOME when absolute, else ~/.cache.
std::optional<std::filesystem::path> cache();
// The system temporary directory.
std::filesystem::path temp();
// The running executable's path, symlinks resolved.
std::optional<std::filesystem::path> current_exe();

}  // namespace webshell::dirs
