#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace tessaryn {

// The quoted form of a path or byte string, safe to show in logs and error
// messages: the text in double quotes, with `"` and `\` preceded by a
// backslash; NUL, tab, carriage return and line feed as \0, \t, \r and \n;
// other characters that are not printable, and combining marks, as \u{hex};
// bytes that are not valid UTF-8 as \xHH, one escape per byte.
std::string quoted(std::string_view bytes);

// Quotes the path's native bytes, exactly as the file system sees them.
std::string quoted(const std::filesystem::path& p);

}  // namespace tessaryn
