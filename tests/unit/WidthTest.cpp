// Display widths for aligned console tables.
#include <coursekit/console.h>

#include <gtest/gtest.h>

namespace coursekit {
namespace {

struct WidthCase {
    const char* text;
    std::size_t columns;
    friend void PrintTo(const WidthCase& c, std::ostream* os) { *os << '"' << c.text << '"'; }
};

class DisplayWidth : public ::testing::TestWithParam<WidthCase> {};

TEST_P(DisplayWidth, CountsTerminalColumns) {
    EXPECT_EQ(display_width(GetParam().text), GetParam().columns) << GetParam().text;
}

INSTANTIATE_TEST_SUITE_P(Cases, DisplayWidth,
                         ::testing::Values(WidthCase{"", 0}, WidthCase{"abc", 3}, WidthCase{"高等数学", 8},
                                           WidthCase{"（C++）", 7}, WidthCase{"🔒 1.1", 6},
                                           WidthCase{"e\u0301", 1},  // a combining accent takes no column
                                           WidthCase{"\xff"
                                                     "a",
                                                     2}));  // a stray byte shows as one mark

TEST(DisplayWidth, PadsToTheColumnsAndNeverCuts) {
    EXPECT_EQ(pad_to("王老师", 8), "王老师  ");
    EXPECT_EQ(pad_to("程序设计", 4), "程序设计");
}

}  // namespace
}  // namespace coursekit
