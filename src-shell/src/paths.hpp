#pragma once

#include <filesystem>

namespace tessaryn {

// A path exists when its status can be read, following symbolic links; a
// dangling link does not exist, a directory does.
inline bool path_exists(const std::filesystem::path& path) {
    std::error_code ec;
    return std::filesystem::exists(path, ec);
}

}  // namespace tessaryn
