#pragma once
// The application's per-user data directory.

#include <filesystem>

#include "webshell/result.hpp"

namespace tessaryn {

// <user data dir>/<identifier>; fails when there is neither a data directory
// nor a home directory.
webshell::Result<std::filesystem::path> data_dir();

// data_dir(), created with its parents; a failure to create it is ignored.
webshell::Result<std::filesystem::path> ensure_data_dir();

}  // namespace tessaryn
