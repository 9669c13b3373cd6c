// acl-gen OUTPUT FUNCTION HEADER MANIFEST_DIR CAPABILITY...
// Writes the C++ source of the permission tables the capabilities resolve to.

#include <filesystem>
#include <fstream>
#include <iostream>

#include "webshell/acl_resolve.hpp"

// Loads every .json manifest in MANIFEST_DIR and each capability file, resolves the capabilities
// against those manifests, and writes the generated source to OUTPUT. Returns 2 on too few
// arguments, 1 on a resolution error or any thrown exception, and 0 otherwise.
int main(int argc, char** argv) {
    if (argc < 6) {
        std::cerr << "usage: acl-gen OUTPUT FUNCTION HEADER MANIFEST_DIR CAPABILITY...\n";
        return 2;
    }
    auto load = [](const std::filesystem::path& path) {
        std::ifstream in(path);
        return nlohmann::json::parse(in);
    };
    try {
        std::vector<nlohmann::json> manifests, capabilities;
        // Entries without a .json extension are skipped; directory iteration order is unspecified,
        // so manifest order can vary.
        for (const auto& entry : std::filesystem::directory_iterator(argv[4]))
            if (entry.path().extension() == ".json") manifests.push_back(load(entry.path()));
        for (int i = 5; i < argc; ++i) capabilities.push_back(load(argv[i]));
        auto acl = webshell::resolve_capabilities(manifests, capabilities);
        if (!acl) {
            std::cerr << "acl-gen: " << acl.error().message << "\n";
            return 1;
        }
        // The stream is a temporary, so OUTPUT is flushed and closed when this statement ends.
        std::ofstream(argv[1]) << webshell::acl_source(acl.value(), argv[2], argv[3]);
    } catch (const std::exception& e) {
        std::cerr << "acl-gen: " << e.what() << "\n";
        return 1;
    }
    return 0;
}
