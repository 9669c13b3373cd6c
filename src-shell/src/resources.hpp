#pragma once
// Where the installed resources and the Bun runtime are.

#include <filesystem>

#include "webshell/app.hpp"

namespace tessaryn {

// The shell's resource directory joined with "resources" when that exists,
// else the shell's directory itself; without one, the working directory's
// src-shell/resources is the base.
std::filesystem::path resource_dir(const webshell::AppHandle& app);

// The first existing of: <exe dir>/bun, <exe dir>/bun-<triple>,
// <project base>/binaries/bun-<triple>.
webshell::Result<std::filesystem::path> resolve_bun_binary(const webshell::AppHandle& app);

// The candidate list of resolve_bun_binary, in order.
std::vector<std::filesystem::path> bun_candidates(const std::optional<std::filesystem::path>& exe_dir,
                                                  const std::filesystem::path& project_base);

}  // namespace tessaryn
