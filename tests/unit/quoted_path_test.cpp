#include "quoted_path.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string_view>

using namespace std::string_view_literals;

namespace {

struct Case {
    const char* name;
    std::string_view input;
    std::string_view expected;
};

// Adjacent literals keep a hex escape from swallowing the letter after it.
constexpr Case cases[] = {
    {"plain path", "/home/a b/x"sv, R"("/home/a b/x")"sv},
    {"empty", ""sv, R"("")"sv},
    {"double quote", "say \"hi\""sv, R"("say \"hi\"")"sv},
    {"backslash", "a\\b"sv, R"("a\\b")"sv},
    {"single quote unchanged", "it's"sv, R"("it's")"sv},
    {"NUL, tab, CR, LF", "a\0b\tc\rd\ne"sv, R"("a\0b\tc\rd\ne")"sv},
    {"ESC and DEL", "\x1b[0m\x7f"sv, R"("\u{1b}[0m\u{7f}")"sv},
    {"combining acute", "e\xCC\x81"sv, R"("e\u{301}")"sv},
    {"no-break space", "a\xC2\xA0" "b"sv, R"("a\u{a0}b")"sv},
    {"zero-width space and BOM", "\xE2\x80\x8B\xEF\xBB\xBF"sv, R"("\u{200b}\u{feff}")"sv},
    {"line separator and private use", "\xE2\x80\xA8\xEE\x80\x80"sv, R"("\u{2028}\u{e000}")"sv},
    {"non-ASCII letters unchanged", "\xC3\xBC/\xE6\x97\xA5\xE6\x9C\xAC"sv, "\"\xC3\xBC/\xE6\x97\xA5\xE6\x9C\xAC\""sv},
    {"emoji unchanged", "\xF0\x9F\x98\x80"sv, "\"\xF0\x9F\x98\x80\""sv},
    {"lone 0xFF", "a\xFF" "b"sv, R"("a\xFFb")"sv},
    // The view stops inside a sequence; the byte past its end must not complete it.
    {"truncated sequence at end", "ab\xC3\xBC"sv.substr(0, 3), R"("ab\xC3")"sv},
    {"truncated sequence resumes at next byte", "\xE2\x82" "A"sv, R"("\xE2\x82A")"sv},
    {"overlong NUL", "\xC0\x80"sv, R"("\xC0\x80")"sv},
    {"encoded surrogate", "\xED\xA0\x80"sv, R"("\xED\xA0\x80")"sv},
    {"past U+10FFFF", "\xF4\x90\x80\x80"sv, R"("\xF4\x90\x80\x80")"sv},
};

// The path is built from a std::string, so an embedded NUL and the view's exact length survive.
TEST(QuotedPath, EscapesEachKindOfCharacter) {
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(tessaryn::quoted(c.input), c.expected);
        EXPECT_EQ(tessaryn::quoted(std::filesystem::path(std::string(c.input))), c.expected);
    }
}

}  // namespace
