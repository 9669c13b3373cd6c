// The number in the server PID file.

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>

#include "orphan.hpp"

namespace {

// One case: the file text and the value expected, with nullopt meaning the text is refused.
struct PidText {
    std::string text;
    std::optional<std::int32_t> value;
};

// gtest uses this to name a failing parameter by its escaped, quoted text.
void PrintTo(const PidText& c, std::ostream* os) { *os << ::testing::PrintToString(c.text); }

class ParsePidText : public ::testing::TestWithParam<PidText> {};

TEST_P(ParsePidText, Value) { EXPECT_EQ(tessaryn::parse_pid_text(GetParam().text), GetParam().value); }

using namespace std::string_literals;

// Accepted forms: surrounding white space, one leading sign, leading zeros, and the full signed
// 32-bit range from -2147483648 to 2147483647.
INSTANTIATE_TEST_SUITE_P(
    Accepted, ParsePidText,
    ::testing::Values(PidText{"812", 812}, PidText{"812\n", 812}, PidText{" 812 ", 812}, PidText{"+812", 812},
                      PidText{"000812", 812}, PidText{"-5", -5}, PidText{"-0", 0},
                      PidText{"2147483647", 2147483647}, PidText{"-2147483648", INT32_MIN},
                      // Every Unicode white space character is trimmed, not only ASCII.
                      PidText{"\t\n\v\f\r812\r\n", 812}, PidText{"\u0085812\u00a0", 812},
                      PidText{"\u1680\u2000\u200a812\u2028\u2029\u202f\u205f\u3000", 812}));

// Refused forms: an inner space, trailing or non-decimal characters, a sign alone, doubled or
// mixed signs, a space after the sign, one past either end of the range, and an embedded NUL,
// which stays in the text only because the s suffix builds the string with its full length.
INSTANTIATE_TEST_SUITE_P(
    Rejected, ParsePidText,
    ::testing::Values(PidText{"", std::nullopt}, PidText{" \n", std::nullopt}, PidText{"abc", std::nullopt},
                      PidText{"8 12", std::nullopt}, PidText{"812abc", std::nullopt},
                      PidText{"812.0", std::nullopt}, PidText{"0x32c", std::nullopt},
                      PidText{"+", std::nullopt}, PidText{"-", std::nullopt}, PidText{"+-5", std::nullopt},
                      PidText{"-+5", std::nullopt}, PidText{"++5", std::nullopt}, PidText{"--5", std::nullopt},
                      PidText{"+ 5", std::nullopt}, PidText{"2147483648", std::nullopt},
                      PidText{"-2147483649", std::nullopt}, PidText{"99999999999999999999", std::nullopt},
                      PidText{"812\0"s, std::nullopt},
                      // Not white space: zero-width space, byte order mark; no full-width digits.
                      PidText{"\u200b812", std::nullopt}, PidText{"\ufeff812", std::nullopt},
                      PidText{"\uff18\uff11\uff12", std::nullopt}));

}  // namespace
