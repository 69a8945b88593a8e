// The run's JSON document: valid for any text, read back as it was given, and with nothing in it
// that a terminal would act on.
#include "session/Report.h"

#include <coursekit/console.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace coursekit {
namespace {

struct Text {
    const char* name;
    std::string given;
    std::string read_back;  // what a JSON reader makes of the document's string
    friend void PrintTo(const Text& t, std::ostream* os) { *os << t.name; }
};

class JsonDocument : public ::testing::TestWithParam<Text> {};

TEST_P(JsonDocument, IsValidReadsBackAndIsSafeAtATerminal) {
    const nlohmann::json value{{"name", GetParam().given}, {"list", {GetParam().given, 1, nullptr}}};
    const std::string document = json_document(value);
    const auto parsed = nlohmann::json::parse(document);  // throws on a document that is not JSON
    EXPECT_EQ(parsed["name"], GetParam().read_back);
    EXPECT_EQ(parsed["list"][0], GetParam().read_back);
    EXPECT_EQ(printable(document), document) << document;  // nothing for the sanitiser to escape
}

const std::string england = "\U0001F3F4\U000E0067\U000E0062\U000E0065\U000E006E\U000E0067\U000E007F";

INSTANTIATE_TEST_SUITE_P(
    Cases, JsonDocument,
    ::testing::Values(Text{"Chinese", "高等数学（上）", "高等数学（上）"}, Text{"Del", "删\x7f除", "删\x7f除"},
                      Text{"Escape", "红\x1b[31m色\x07", "红\x1b[31m色\x07"},
                      Text{"EmojiWithVariationSelector", "心\u2764\uFE0F", "心\u2764\uFE0F"},
                      Text{"Flag", "旗\U0001F1E8\U0001F1F3", "旗\U0001F1E8\U0001F1F3"},
                      Text{"TagSequenceFlag", england, england}, Text{"LineSeparator", "行\u2028分", "行\u2028分"},
                      Text{"C1Csi", "控\u009b2J", "控\u009b2J"}, Text{"BidiOverride", "反\u202e向", "反\u202e向"},
                      Text{"QuoteAndBackslash", "a\"b\\c", "a\"b\\c"},
                      Text{"NotUtf8", "名\xff\xfe字", "名\uFFFD\uFFFD字"},
                      Text{"CutSequence", "末\xe4\xb8", "末\uFFFD"}),
    [](const auto& info) { return info.param.name; });

TEST(JsonDocument, EscapesInJsonFormOnlyWhatATerminalActsOn) {
    const std::string document = json_document({"删\x7f\u202e😀\U0001F1E8"});
    EXPECT_EQ(document, "[\n  \"删\\u007f\\u202e😀\U0001F1E8\"\n]");
    EXPECT_EQ(json_document({"\U000E0067"}), "[\n  \"\\udb40\\udc67\"\n]");
}

}  // namespace
}  // namespace coursekit
