#include "quoted_path.hpp"

#include <glib.h>

namespace tessaryn {

namespace {

constexpr char hex_lower[] = "0123456789abcdef";
constexpr char hex_upper[] = "0123456789ABCDEF";

// Decodes the UTF-8 sequence at the start of `s` into `cp` and returns its
// length, or returns 0 if the bytes there do not form a complete, well-formed
// sequence (overlong forms, surrogates and values past U+10FFFF included).
std::size_t decode_utf8(std::string_view s, char32_t& cp) {
    const auto lead = static_cast<unsigned char>(s[0]);
    if (lead < 0x80) {
        cp = lead;
        return 1;
    }
    std::size_t len = 0;
    unsigned char lo = 0x80;  // the range allowed for the second byte
    unsigned char hi = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        len = 2;
        cp = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        len = 3;
        cp = lead & 0x0F;
        if (lead == 0xE0) lo = 0xA0;  // overlong
        if (lead == 0xED) hi = 0x9F;  // surrogates
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        len = 4;
        cp = lead & 0x07;
        if (lead == 0xF0) lo = 0x90;  // overlong
        if (lead == 0xF4) hi = 0x8F;  // past U+10FFFF
    } else {
        return 0;
    }
    if (s.size() < len) return 0;
    for (std::size_t i = 1; i < len; ++i) {
        const auto b = static_cast<unsigned char>(s[i]);
        if (b < lo || b > hi) return 0;
        cp = (cp << 6) | (b & 0x3F);
        lo = 0x80;
        hi = 0xBF;
    }
    return len;
}

// Whether the character can be shown as itself: letters, numbers,
// punctuation, symbols and the ASCII space. Marks are left out because they
// combine with the character before them (or with the opening quote).
bool shows_as_itself(char32_t cp) {
    switch (g_unichar_type(cp)) {
        case G_UNICODE_CONTROL:
        case G_UNICODE_FORMAT:
        case G_UNICODE_UNASSIGNED:
        case G_UNICODE_PRIVATE_USE:
        case G_UNICODE_SURROGATE:
        case G_UNICODE_LINE_SEPARATOR:
        case G_UNICODE_PARAGRAPH_SEPARATOR:
        case G_UNICODE_NON_SPACING_MARK:
        case G_UNICODE_SPACING_MARK:
        case G_UNICODE_ENCLOSING_MARK:
            return false;
        case G_UNICODE_SPACE_SEPARATOR:
            return cp == U' ';
        default:
            return true;
    }
}

void append_code_point_escape(std::string& out, char32_t cp) {
    char digits[8];
    int n = 0;
    do {
        digits[n++] = hex_lower[cp & 0xF];
        cp >>= 4;
    } while (cp != 0);
    out += "\\u{";
    while (n > 0) out += digits[--n];
    out += '}';
}

}  // namespace

std::string quoted(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size() + 2);
    out += '"';
    while (!bytes.empty()) {
        char32_t cp = 0;
        const std::size_t len = decode_utf8(bytes, cp);
        if (len == 0) {
            // Not valid UTF-8: escape this byte alone and try again from the next.
            const auto b = static_cast<unsigned char>(bytes[0]);
            out += "\\x";
            out += hex_upper[b >> 4];
            out += hex_upper[b & 0xF];
            bytes.remove_prefix(1);
            continue;
        }
        switch (cp) {
            case U'"': out += "\\\""; break;
            case U'\\': out += "\\\\"; break;
            case U'\0': out += "\\0"; break;
            case U'\t': out += "\\t"; break;
            case U'\r': out += "\\r"; break;
            case U'\n': out += "\\n"; break;
            default:
                if (shows_as_itself(cp)) {
                    out += bytes.substr(0, len);
                } else {
                    append_code_point_escape(out, cp);
                }
        }
        bytes.remove_prefix(len);
    }
    out += '"';
    return out;
}

std::string quoted(const std::filesystem::path& p) {
    return quoted(std::string_view(p.native()));
}

}  // namespace tessaryn
