#pragma once
// Assets embedded in the executable and served on the application scheme.

#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace webshell {

struct Asset {
    std::string_view bytes;
    std::string_view mime_type;
};

class AssetTable {
public:
    void add(std::string key, Asset asset) { m_assets[std::move(key)] = asset; }
    // Resolves a request path to an asset: "" and "/" mean "/index.html", and
    // a path that is not in the table falls back to "/index.html".
    std::optional<Asset> resolve(std::string_view path) const;

private:
    std::map<std::string, Asset, std::less<>> m_assets;
};

}  // namespace webshell
