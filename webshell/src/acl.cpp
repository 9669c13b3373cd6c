/*
 * Decides which grants let a caller run a command. check looks the key up first in the deny table,
 * then in the allow table. It keeps only grants whose context, URL pattern and window or webview
 * labels fit the caller, and an empty result means refusal.
 */
#include "webshell/acl.hpp"

namespace webshell {

// '?' matches one character and '*' any run; on a mismatch it backtracks to the latest '*' and
// lets it swallow one more character. For "a*c" against "abbc", the star absorbs both b's before
// 'c' matches, and the result is true.
bool glob_match(std::string_view pattern, std::string_view text) {
    size_t p = 0, t = 0, star = std::string_view::npos, mark = 0;
    while (t < text.size()) {
        if (p < pattern.size() && (pattern[p] == '?' || pattern[p] == text[t])) {
            ++p, ++t;
        } else if (p < pattern.size() && pattern[p] == '*') {
            star = p++, mark = t;
        } else if (star != std::string_view::npos) {
            p = star + 1, t = ++mark;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == '*') ++p;
    return p == pattern.size();
}

namespace {

bool any_match(const std::vector<std::string>& patterns, std::string_view label) {
    for (const auto& pattern : patterns)
        if (glob_match(pattern, label)) return true;
    return false;
}

bool applies(const Grant& grant, const Caller& caller) {
    if (grant.context != caller.origin) return false;
    if (grant.context == ExecutionContext::remote && !glob_match(grant.remote_url_pattern, caller.url))
        return false;
    return any_match(grant.windows, caller.window) || any_match(grant.webviews, caller.webview);
}

std::vector<const Grant*> matching(const std::vector<Grant>& grants, const Caller& caller) {
    std::vector<const Grant*> out;
    for (const auto& grant : grants)
        if (applies(grant, caller)) out.push_back(&grant);
    return out;
}

}  // namespace

std::vector<const Grant*> check(const Acl& acl, std::string_view key, const Caller& caller) {
    if (auto denied = acl.denied.find(key);
        denied != acl.denied.end() && !matching(denied->second, caller).empty())
        return {};
    auto allowed = acl.allowed.find(key);
    if (allowed == acl.allowed.end()) return {};
    return matching(allowed->second, caller);
}

}  // namespace webshell
