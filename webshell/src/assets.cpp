/*
 * Looks a path up in the asset table, falling back to /index.html, and returns nothing when both
 * are missing.
 */
#include "webshell/assets.hpp"

namespace webshell {

std::optional<Asset> AssetTable::resolve(std::string_view path) const {
    if (auto it = m_assets.find(path); it != m_assets.end()) return it->second;
    if (auto it = m_assets.find("/index.html"); it != m_assets.end()) return it->second;
    return std::nullopt;
}

}  // namespace webshell
