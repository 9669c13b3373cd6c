#include "webshell/acl_resolve.hpp"

#include <map>
#include <sstream>

namespace webshell {
namespace {

using nlohmann::json;

struct Manifest {
    std::string ns;          // "core:window" or "dialog"
    std::string key_prefix;  // "plugin:window|" or "plugin:dialog|"
    std::vector<std::string> commands;
    std::vector<std::string> default_set;
};

std::string permission_name(std::string command) {
    for (auto& c : command)
        if (c == '_') c = '-';
    return "allow-" + command;
}

class Resolver {
public:
    explicit Resolver(const std::vector<json>& manifests) {
        for (const auto& m : manifests) {
            Manifest manifest;
            manifest.ns = m.at("namespace").get<std::string>();
            auto plugin = manifest.ns.starts_with("core:") ? manifest.ns.substr(5) : manifest.ns;
            manifest.key_prefix = "plugin:" + plugin + "|";
            manifest.commands = m.value("commands", std::vector<std::string>{});
            manifest.default_set = m.value("default", std::vector<std::string>{});
            m_manifests[manifest.ns] = std::move(manifest);
        }
    }

    // Adds the command keys an identifier allows, once per way it is reached.
    Result<void> expand(const std::string& identifier, std::vector<std::string>& keys, int depth = 0) {
        if (depth > 16) return make_error("permission sets nest too deeply at " + identifier);
        auto split = identifier.rfind(':');
        if (split == std::string::npos) return make_error("unqualified permission " + identifier);
        auto ns = identifier.substr(0, split);
        auto name = identifier.substr(split + 1);
        auto manifest = m_manifests.find(ns);
        if (manifest == m_manifests.end()) return make_error("unknown permission namespace in " + identifier);
        const auto& m = manifest->second;
        if (name == "default") {
            for (const auto& member : m.default_set) {
                auto qualified = member.find(':') == std::string::npos ? ns + ":" + member : member;
                if (auto done = expand(qualified, keys, depth + 1); !done) return done;
            }
            return {};
        }
        for (const auto& command : m.commands) {
            if (permission_name(command) == name) {
                keys.push_back(m.key_prefix + command);
                return {};
            }
        }
        return make_error("unknown permission " + identifier);
    }

private:
    std::map<std::string, Manifest> m_manifests;
};

std::string literal(const std::string& s) {
    return json(s).dump();
}

}  // namespace

Result<Acl> resolve_capabilities(const std::vector<json>& manifests, const std::vector<json>& capabilities) {
    try {
        Resolver resolver(manifests);
        Acl acl;
        for (const auto& capability : capabilities) {
            Grant grant;
            if (capability.value("local", true)) {
                grant.context = ExecutionContext::local;
            } else {
                grant.context = ExecutionContext::remote;
                auto urls = capability.at("remote").at("urls").get<std::vector<std::string>>();
                if (urls.size() != 1) return make_error("a remote capability needs exactly one URL pattern");
                grant.remote_url_pattern = urls.front();
            }
            grant.windows = capability.value("windows", std::vector<std::string>{});
            grant.webviews = capability.value("webviews", std::vector<std::string>{});
            std::vector<std::string> keys;
            for (const auto& permission : capability.at("permissions"))
                if (auto done = resolver.expand(permission.get<std::string>(), keys); !done) return done.error();
            for (const auto& key : keys) acl.allowed[key].push_back(grant);
        }
        return acl;
    } catch (const json::exception& e) {
        return make_error(std::string("malformed permission file: ") + e.what());
    }
}

std::string acl_source(const Acl& acl, const std::string& qualified_name, const std::string& header) {
    std::ostringstream out;
    out << "// Generated from the capability files; do not edit.\n#include \"" << header << "\"\n\n";
    auto ns_end = qualified_name.rfind("::");
    std::string ns = ns_end == std::string::npos ? "" : qualified_name.substr(0, ns_end);
    std::string name = ns_end == std::string::npos ? qualified_name : qualified_name.substr(ns_end + 2);
    if (!ns.empty()) out << "namespace " << ns << " {\n\n";
    out << "webshell::Acl " << name << "() {\n    using webshell::ExecutionContext;\n    webshell::Acl acl;\n";
    auto emit_table = [&](const char* table, const auto& entries) {
        for (const auto& [key, grants] : entries) {
            for (const auto& g : grants) {
                out << "    acl." << table << "[" << literal(key) << "].push_back({"
                    << (g.context == ExecutionContext::local ? "ExecutionContext::local" : "ExecutionContext::remote")
                    << ", " << literal(g.remote_url_pattern) << ", {";
                for (const auto& w : g.windows) out << literal(w) << ",";
                out << "}, {";
                for (const auto& w : g.webviews) out << literal(w) << ",";
                out << "}});\n";
            }
        }
    };
    emit_table("allowed", acl.allowed);
    emit_table("denied", acl.denied);
    out << "    return acl;\n}\n";
    if (!ns.empty()) out << "\n}  // namespace " << ns << "\n";
    return out.str();
}

}  // namespace webshell
