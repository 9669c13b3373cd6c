/*
 * Locates the resource directory and the bundled Bun executable, falling back to paths under the
 * working directory when the shell reports no resource directory. resolve_bun_binary takes its
 * candidates, in order, from bun_candidates and returns the first that path_exists accepts,
 * logging it. When none exists, the error names every candidate searched, each in its quoted form.
 */
#include "resources.hpp"

#include "identity.hpp"
#include "logging.hpp"
#include "paths.hpp"
#include "quoted_path.hpp"
#include "webshell/dirs.hpp"

namespace tessaryn {
namespace {

std::filesystem::path current_dir() {
    // The error_code overload does not throw; on failure it yields an empty path, so the fallbacks
    // become relative paths such as src-shell/resources.
    std::error_code ec;
    return std::filesystem::current_path(ec);
}

}  // namespace

std::filesystem::path resource_dir(const webshell::AppHandle& app) {
    auto shell_dir = app.resource_dir();
    auto base = shell_dir ? shell_dir.value() : current_dir() / "src-shell" / "resources";
    auto nested = base / "resources";
    // For a base of /opt/app/res, returns /opt/app/res/resources when that exists, else
    // /opt/app/res itself.
    return path_exists(nested) ? nested : base;
}

std::vector<std::filesystem::path> bun_candidates(const std::optional<std::filesystem::path>& exe_dir,
                                                  const std::filesystem::path& project_base) {
    std::string with_triple = std::string("bun-") + target_triple;
    std::vector<std::filesystem::path> out;
    // Without an executable directory only the project-base candidate remains, so the list has
    // either one or three entries.
    if (exe_dir) {
        out.push_back(*exe_dir / "bun");
        out.push_back(*exe_dir / with_triple);
    }
    out.push_back(project_base / "binaries" / with_triple);
    return out;
}

webshell::Result<std::filesystem::path> resolve_bun_binary(const webshell::AppHandle& app) {
    std::optional<std::filesystem::path> exe_dir;
    if (auto exe = webshell::dirs::current_exe(); exe && exe->has_parent_path()) exe_dir = exe->parent_path();
    auto shell_dir = app.resource_dir();
    auto project_base = shell_dir ? shell_dir.value() : current_dir() / "src-shell";

    auto candidates = bun_candidates(exe_dir, project_base);
    for (const auto& candidate : candidates) {
        if (path_exists(candidate)) {
            lib_log().info("Resolved bun binary: {}", quoted(candidate));
            return candidate;
        }
    }
    std::string list;
    // Joins the quoted candidates with ", " and no leading separator, e.g. "/a/bun",
    // "/a/bun-<triple>", "/p/binaries/bun-<triple>".
    for (const auto& candidate : candidates) list += (list.empty() ? "" : ", ") + quoted(candidate);
    return webshell::make_error("Bundled Bun binary not found. Searched: [" + list + "]");
}

}  // namespace tessaryn
