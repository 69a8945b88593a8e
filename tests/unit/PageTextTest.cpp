// The white space taken off a title's ends: Unicode's, as the readers and the tree readers take it.
#include "classis/PageText.h"

#include <gtest/gtest.h>

#include <string>

namespace coursekit {
namespace {

struct TrimCase {
    const char* name;
    std::string text;
    std::string trimmed;
    friend void PrintTo(const TrimCase& c, std::ostream* os) { *os << c.name; }
};

class Trims : public ::testing::TestWithParam<TrimCase> {};

TEST_P(Trims, TakeUnicodeWhiteSpaceOffBothEnds) {
    const auto& c = GetParam();
    EXPECT_EQ(trim_unicode(c.text), c.trimmed);
    EXPECT_EQ(trimmed_unicode(c.text), c.trimmed);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Trims,
    ::testing::Values(TrimCase{"Empty", "", ""}, TrimCase{"PlainAscii", "Course 1", "Course 1"},
                      TrimCase{"ChineseUntouched", "第一章 程序设计概述", "第一章 程序设计概述"},
                      TrimCase{"AsciiBlanks", " \t\r\n第一章\n ", "第一章"},
                      TrimCase{"FullWidthSpace", "\u3000\u3000第一章\u3000", "第一章"},
                      TrimCase{"NoBreakAndThinSpaces", "\u00a0\u2009第一章\u202f\u205f", "第一章"},
                      TrimCase{"LineAndParagraphSeparators", "\u2028第一章\u2029", "第一章"},
                      TrimCase{"NextLineAndOghamSpace", "\u0085\u1680第一章\u0085", "第一章"},
                      TrimCase{"VerticalTabAndFileSeparators", "\v\x1c\x1f第一章\x1d\x1e", "第一章"},
                      TrimCase{"InnerWhiteSpaceKept", "\u3000第一章\u3000程序\t设计 ", "第一章\u3000程序\t设计"},
                      TrimCase{"OnlyWhiteSpace", " \u3000\u00a0\t", ""},
                      // not white space by Unicode, though they show as none
                      TrimCase{"ZeroWidthSpaceKept", "\u200b第一章\u200b", "\u200b第一章\u200b"},
                      TrimCase{"MongolianVowelSeparatorKept", "\u180e第一章", "\u180e第一章"},
                      TrimCase{"ByteOrderMarkKept", "\ufeff第一章", "\ufeff第一章"},
                      TrimCase{"FullWidthLettersKept", "ＡＢ", "ＡＢ"},
                      // bytes that are not UTF-8 stop the trim, the space beyond them still goes
                      TrimCase{"StrayContinuationByte", "\x80 第一章 \x80", "\x80 第一章 \x80"},
                      TrimCase{"CutSequenceAtTheEnd", "第一章 \xe3\x80", "第一章 \xe3\x80"},
                      TrimCase{"SpaceAfterABadByte", "\xff\u3000", "\xff"}),
    [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace coursekit
