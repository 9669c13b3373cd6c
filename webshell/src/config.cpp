/*
 * Parses MAJOR.MINOR.PATCH text into SemVer, rejecting missing parts, leading zeros, and anything
 * after the patch that does not begin with '-' or '+'.
 */
#include "webshell/config.hpp"

#include <charconv>

namespace webshell {

std::optional<SemVer> SemVer::parse(const std::string& text) {
    SemVer v;
    unsigned* parts[] = {&v.major, &v.minor, &v.patch};
    const char* p = text.data();
    const char* end = text.data() + text.size();
    for (int i = 0; i < 3; ++i) {
        if (i > 0) {
            if (p == end || *p != '.') return std::nullopt;
            ++p;
        }
        // A part that starts with '0' must be just "0": "1.02.3" fails and "1.0.3" passes.
        if (p != end && *p == '0' && p + 1 != end && p[1] != '.') return std::nullopt;  // leading zero
        // from_chars accepts no sign and flags values beyond unsigned range, so "-1" and
        // overflowing parts give nullopt.
        auto [next, ec] = std::from_chars(p, end, *parts[i]);
        if (ec != std::errc{} || next == p) return std::nullopt;
        p = next;
    }
    // Pre-release and build suffixes are accepted and not kept.
    if (p != end && *p != '-' && *p != '+') return std::nullopt;
    return v;
}

}  // namespace webshell
