// The menu's whole-number reading.
#include <coursekit/wholenumber.h>

#include <gtest/gtest.h>

namespace coursekit {
namespace {

struct Accepted {
    const char* line;
    const char* number;  // the normalised text
    friend void PrintTo(const Accepted& a, std::ostream* os) { *os << '"' << a.line << "\" as " << a.number; }
};

class WholeNumberAccepts : public ::testing::TestWithParam<Accepted> {};

TEST_P(WholeNumberAccepts, ReadsTheValue) { EXPECT_EQ(parse_whole_number(GetParam().line).str(), GetParam().number); }

INSTANTIATE_TEST_SUITE_P(
    Cases, WholeNumberAccepts,
    ::testing::Values(Accepted{"7", "7"}, Accepted{"+7", "7"}, Accepted{"-7", "-7"}, Accepted{"007", "7"},
                      Accepted{"-0", "0"}, Accepted{"000", "0"}, Accepted{"1_000", "1000"}, Accepted{"1_0_0", "100"},
                      Accepted{" \t12\r\n", "12"},
                      Accepted{"\u3000\uff12\u3000", "2"},               // ideographic space, full-width two
                      Accepted{"\u00a0\u2003\u202f3\u205f\u0085", "3"},  // other spaces
                      Accepted{"\u0661\u0662", "12"},                    // Arabic-Indic
                      Accepted{"\u0e59", "9"},                           // Thai nine
                      Accepted{"\U0001D7D8\U0001D7E3", "1"},             // mathematical digits of two styles: zero, one
                      Accepted{"\U0001FBF9", "9"},                       // segmented nine, the last run
                      Accepted{"1\uff10", "10"},                         // scripts may mix, as digits are digits
                      Accepted{"123456789012345678901234567890", "123456789012345678901234567890"}));

class WholeNumberRefuses : public ::testing::TestWithParam<std::string> {};

TEST_P(WholeNumberRefuses, WithAFormatError) {
    EXPECT_THROW(parse_whole_number(GetParam()), NumberFormatError) << GetParam();
}

INSTANTIATE_TEST_SUITE_P(
    Cases, WholeNumberRefuses,
    ::testing::Values<std::string>("", " ", "\u3000", "+", "-", "+-1", "--1", "+ 1", "1 2", "_1", "1_", "1__0", "+_1",
                                   "1_\uff10_", "1.0", "1e3", "0x10", "abc", "1a",
                                   "\u00b2",   // superscript two is a digit but not a decimal one
                                   "\u2167",   // Roman numeral eight
                                   "\u4e00",   // 一, a number word
                                   "\u200b1",  // zero-width space is not white space
                                   std::string("1\0"
                                               "2",
                                               3),
                                   "\xff", "\xe4\xb8", "\x84\x84", "\xc0\xb1",
                                   "\xef\xbc\x91\xed\xa0\x80"));  // stray, overlong "1", full-width one then a
                                                                  // surrogate // a NUL inside, bytes that are not UTF-8

TEST(WholeNumber, ValueFitsOrIsAbsent) {
    EXPECT_EQ(parse_whole_number("-9223372036854775808").value(), INT64_MIN);
    EXPECT_EQ(parse_whole_number("9223372036854775807").value(), INT64_MAX);
    EXPECT_FALSE(parse_whole_number("9223372036854775808").value());
    EXPECT_FALSE(parse_whole_number("-99999999999999999999").value());
}

TEST(WholeNumber, MessageQuotesTheLine) {
    try {
        parse_whole_number("abc");
        FAIL();
    } catch (const NumberFormatError& e) {
        EXPECT_STREQ(e.what(), "invalid whole number: \"abc\"");
    }
}

}  // namespace
}  // namespace coursekit
