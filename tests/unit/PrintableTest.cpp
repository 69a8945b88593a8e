// Text from outside as it may reach a terminal: every class of what a terminal acts on is shown
// as an escape, and printable text is kept byte for byte.
#include <coursekit/console.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <vector>

namespace coursekit {
namespace {

struct Shown {
    std::string name;
    std::string text;
    std::string plain;    // printable(text)
    std::string inline_;  // printable_inline(text)
    friend void PrintTo(const Shown& s, std::ostream* os) { *os << s.name; }
};

std::string c0_escape(unsigned char b) {
    if (b == '\r') return "\\r";
    char e[8];
    std::snprintf(e, sizeof e, "\\x%02x", b);
    return e;
}

// One row per C0 control, each between letters so that a control at either end of a run counts.
std::vector<Shown> c0_rows() {
    std::vector<Shown> rows;
    for (unsigned char b = 0; b < 0x20; ++b) {
        const std::string text = std::string("a") + static_cast<char>(b) + "b";
        char name[8];
        std::snprintf(name, sizeof name, "C0_%02x", b);
        if (b == '\n')
            rows.push_back({name, text, text, "a\\nb"});
        else if (b == '\t')
            rows.push_back({name, text, text, "a\\tb"});
        else
            rows.push_back({name, text, "a" + c0_escape(b) + "b", "a" + c0_escape(b) + "b"});
    }
    return rows;
}

std::vector<Shown> same(std::vector<Shown> rows) {
    for (auto& r : rows)
        if (r.inline_.empty()) r.inline_ = r.plain;
    return rows;
}

const std::vector<Shown> other_rows = same({
    {"CsiClearScreen", "x\x1b[2Jy", "x\\x1b[2Jy", ""},
    {"Osc52WithBel", "\x1b]52;c;aGVsbG8=\x07", "\\x1b]52;c;aGVsbG8=\\x07", ""},
    {"Osc52WithSt", "\x1b]52;c;aGVsbG8=\x1b\\", "\\x1b]52;c;aGVsbG8=\\x1b\\", ""},
    {"Osc0WindowTitle", "\x1b]0;pwned\x07名", "\\x1b]0;pwned\\x07名", ""},
    {"Del", "a\x7f", "a\\x7f", ""},
    {"C1CsiAsUtf8",
     "\xc2\x9b"
     "2J",
     "\\u009b2J", ""},
    {"C1FirstAndLast", "\xc2\x80\xc2\x9f", "\\u0080\\u009f", ""},
    {"C1NextLine",
     "a\xc2\x85"
     "b",
     "a\\u0085b", ""},
    {"LoneCsiByte",
     "\x9b"
     "2J",
     "\\x9b2J", ""},
    {"InvalidBytes", "\xff\xfe", "\\xff\\xfe", ""},
    {"TruncatedSequence", "课\xe7\xa8", "课\\xe7\\xa8", ""},
    {"Overlong", "\xc0\x80", "\\xc0\\x80", ""},
    {"Surrogate", "\xed\xa0\x80", "\\xed\\xa0\\x80", ""},
    {"StrayContinuation", "\x84x", "\\x84x", ""},
    {"RightToLeftOverride", "abc\u202Etxt.exe", "abc\\u202etxt.exe", ""},
    {"BidiEmbeddingsAndOverrides", "\u202A\u202B\u202C\u202D", "\\u202a\\u202b\\u202c\\u202d", ""},
    {"BidiIsolates", "\u2066\u2067\u2068\u2069", "\\u2066\\u2067\\u2068\\u2069", ""},
    {"CarriageReturn", "好\r坏", "好\\r坏", ""},
    {"CrLf", "a\r\nb", "a\\r\nb", "a\\r\\nb"},
    {"Chinese", "高等数学（上）王老师", "高等数学（上）王老师", ""},
    {"Emoji", "📚 🌲 👩‍💻", "📚 🌲 👩‍💻", ""},
    {"CombiningMarks", "e\u0301 a\u0308", "e\u0301 a\u0308", ""},
    {"Backslashes", "C:\\x1b\\u202e\\", "C:\\x1b\\u202e\\", ""},
    {"BidiMarks", "\u200E\u200F\u061C", "\\u200e\\u200f\\u061c", ""},
    {"LineAndParagraphSeparators", "一\u2028二\u2029三", "一\\u2028二\\u2029三", ""},
    {"ZeroWidthSpaceAndWordJoiner", "pay\u200Bpal\u2060", "pay\\u200bpal\\u2060", ""},
    {"ByteOrderMarkAndSoftHyphen", "\uFEFF课\u00AD程", "\\ufeff课\\u00ad程", ""},
    {"InvisibleOperatorsAndDeprecatedFormats", "\u2062\u2064\u206A\u206F", "\\u2062\\u2064\\u206a\\u206f", ""},
    {"InterlinearAnnotation", "\uFFF9a\uFFFAb\uFFFB", "\\ufff9a\\ufffab\\ufffb", ""},
    {"MongolianVowelSeparator", "\u180E", "\\u180e", ""},
    {"TagsPastTheFirstPlane", "x\U000E0001\U000E0068\U000E007F", "x\\U000e0001\\U000e0068\\U000e007f", ""},
    {"ShorthandAndMusicalFormats", "\U0001BCA0\U0001D173", "\\U0001bca0\\U0001d173", ""},
    {"JoinersStay", "👩\u200D💻 می\u200Cخواهم", "👩\u200D💻 می\u200Cخواهم", ""},
    {"NeighboursOfTheShownRanges", "\u00A0\u00AE\u2027\u202F\u205F\u2070\uFEFE\uFFFC\U000E0002\U000E0080\U0010FFFF",
     "\u00A0\u00AE\u2027\u202F\u205F\u2070\uFEFE\uFFFC\U000E0002\U000E0080\U0010FFFF", ""},
    {"Tab", "序号\t课程", "序号\t课程", "序号\\t课程"},
    {"LineBreaks", "一\n二\n", "一\n二\n", "一\\n二\\n"},
    {"Empty", "", "", ""},
});

class Printable : public ::testing::TestWithParam<Shown> {};

TEST_P(Printable, ShowsWhatATerminalWouldActOn) {
    EXPECT_EQ(printable(GetParam().text), GetParam().plain);
    EXPECT_EQ(printable_inline(GetParam().text), GetParam().inline_);
}

INSTANTIATE_TEST_SUITE_P(Controls, Printable, ::testing::ValuesIn(c0_rows()),
                         [](const auto& info) { return info.param.name; });
INSTANTIATE_TEST_SUITE_P(Others, Printable, ::testing::ValuesIn(other_rows),
                         [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace coursekit
