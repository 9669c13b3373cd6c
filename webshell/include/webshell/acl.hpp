#pragma once
// The permission authority: which commands a page may call.

#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace webshell {

enum class ExecutionContext { local, remote };

struct Grant {
    ExecutionContext context = ExecutionContext::local;
    std::string remote_url_pattern;          // for remote grants only
    std::vector<std::string> windows;        // glob patterns on window labels
    std::vector<std::string> webviews;       // glob patterns on web view labels
};

struct Acl {
    std::map<std::string, std::vector<Grant>, std::less<>> allowed;  // by command key
    std::map<std::string, std::vector<Grant>, std::less<>> denied;
};

struct Caller {
    std::string_view window;
    std::string_view webview;
    ExecutionContext origin;
    std::string_view url;
};

// Glob match with '*' and '?'.
bool glob_match(std::string_view pattern, std::string_view text);

// The grants that let the caller run the command; empty means refused.
std::vector<const Grant*> check(const Acl& acl, std::string_view key, const Caller& caller);

}  // namespace webshell
