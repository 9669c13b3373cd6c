#pragma once
// Resolves capability files against the permission catalogue into the tables
// of the permission authority. Used by the build, not at run time.

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "webshell/acl.hpp"
#include "webshell/result.hpp"

namespace webshell {

// Manifests: {"namespace", "commands": [...], "default": [...]}. A manifest
// allows "allow-<command>" (with '-' for '_') for each of its commands; its
// "default" set lists permission identifiers, its own or fully qualified.
// Capabilities: {"identifier", "local": bool, "remote": {"urls": [...]},
// "windows": [...], "webviews": [...], "permissions": [...]}.
Result<Acl> resolve_capabilities(const std::vector<nlohmann::json>& manifests,
                                 const std::vector<nlohmann::json>& capabilities);

// C++ source for a function `Acl <qualified_name>()` returning the tables.
std::string acl_source(const Acl& acl, const std::string& qualified_name, const std::string& header);

}  // namespace webshell
