#include <coursekit/html.h>

#include "pages/Html.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <thread>
#include <utility>
#include <vector>

namespace coursekit {
namespace {

constexpr const char* page = R"(<html><body>
<div id="one" class="c">first <b>bold</b></div>
<p class="twice">a</p><p class="twice">b</p>
<a href="https://x.test/?q=1">link</a>
<span>中文</span>
<ul><li>unclosed<li>second</ul>
<input id="empty" value=""><input id="bare" disabled><input id="entity" value="a&amp;b &lt;c&gt; &#x4e2d;">
</body></html>)";

struct Case {
    const char* name;
    const char* path;
    const char* text;  // expected text; nullptr: expect an element
    friend void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }
};

class XPathFirst : public ::testing::TestWithParam<Case> {};

TEST_P(XPathFirst, GivesOneAnswerOrTheEmptyText) {
    const auto doc = HtmlDocument::parse(page);
    const XPathQuery compiled(GetParam().path);
    for (const QueryResult& r : {xpath_first(doc, GetParam().path), xpath_first(doc, compiled)}) {
        if (!GetParam().text) {
            ASSERT_TRUE(r.is_node());
            continue;
        }
        ASSERT_TRUE(r.is_text());
        EXPECT_EQ(r.text(), GetParam().text);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Rules, XPathFirst,
    ::testing::Values(Case{"StringFunction", "string(//div[@id='one'])", "first bold"},
                      Case{"StringOfNothing", "string(//nothing)", ""}, Case{"OneElement", "//div[@id='one']", nullptr},
                      Case{"Attribute", "//a/@href", "https://x.test/?q=1"}, Case{"TextNode", "//span/text()", "中文"},
                      Case{"NoMatch", "//table", ""}, Case{"TwoMatchesGiveEmpty", "//p[@class='twice']", ""},
                      Case{"TwoTextsGiveEmpty", "//p/text()", ""}, Case{"LenientParse", "//ul/li[2]/text()", "second"},
                      Case{"NumberAsText", "count(//p)", "2"},
                      Case{"EmptyAttribute", "//input[@id='empty']/@value", ""},
                      Case{"AttributeWithoutValue", "//input[@id='bare']/@disabled", "disabled"},
                      Case{"AttributeWithReferences", "//input[@id='entity']/@value", "a&b <c> 中"}),
    [](const auto& info) { return info.param.name; });

TEST(XPathFirstPassThrough, TextsAndNumbersComeBackUnchanged) {
    EXPECT_EQ(xpath_first(std::string(""), "//anything").text(), "");
    EXPECT_EQ(xpath_first(std::string("kept"), "not even [valid").text(), "kept");
    EXPECT_EQ(xpath_first(7, "//x").number(), 7);
}

TEST(XPathFirstChained, RelativeToAnElementAndThroughAFailedStep) {
    const auto doc = HtmlDocument::parse(page);
    const auto div = xpath_first(doc, "//div[@id='one']");
    EXPECT_EQ(xpath_first(div, "./b/text()").text(), "bold");
    EXPECT_EQ(xpath_first(xpath_first(doc, "//missing"), "string(.)").text(), "");
}

TEST(XPathFirstErrors, InvalidExpressionFailsWithItsText) {
    const auto doc = HtmlDocument::parse(page);
    try {
        xpath_first(doc, "//div[");
        FAIL() << "accepted";
    } catch (const XPathError& e) {
        EXPECT_NE(std::string(e.what()).find("//div["), std::string::npos);
    }
    try {
        const XPathQuery compiled("//p[@class=");
        FAIL() << "compiled";
    } catch (const XPathError& e) {
        EXPECT_THAT(e.what(), ::testing::HasSubstr("invalid XPath expression \"//p[@class=\""));
    }
}

TEST(XPathAllCompiled, GivesEveryMemberInDocumentOrderOnEveryPage) {
    const XPathQuery items("//li");
    for (const char* other : {"<ul><li>x</li></ul>", "<p>none</p>"}) {
        const auto first = HtmlDocument::parse(page), second = HtmlDocument::parse(other);
        const auto on_first = xpath_all(first, items);
        ASSERT_EQ(on_first.size(), 2u);
        EXPECT_EQ(on_first[0].text(), "unclosed");
        EXPECT_EQ(on_first[1].text(), "second");
        EXPECT_EQ(xpath_all(second, items).size(), xpath_all(second, "//li").size());
    }
}

TEST(XPathFirstLifetime, NodeKeepsItsPageAlive) {
    std::optional<QueryResult> kept;
    {
        const auto doc = HtmlDocument::parse(page);
        kept = xpath_first(doc, "//span");
    }
    EXPECT_EQ(kept->node().text(), "中文");
}

// A parse reuses its thread's parser context and dictionary, where a page's names live: pages kept
// while others are parsed, through the context being replaced, and freed on another thread read
// as they did.
TEST(HtmlParseReuse, KeptPagesOutliveTheContextsTheyWereReadWith) {
    std::vector<std::pair<HtmlDocument, std::string>> kept;
    for (int i = 0; i < 2500; ++i) {
        const std::string id = "n" + std::to_string(i);
        auto doc = HtmlDocument::parse("<div class=\"k" + id + "\"><span title=\"" + id + "\">" + id + "</span></div>");
        ASSERT_EQ(xpath_first(doc, "//div[@class='k" + id + "']/span/@title").str(), id);
        if (i % 97 == 0) kept.emplace_back(std::move(doc), id);
    }
    std::thread other([&] {
        for (const auto& [doc, id] : kept) EXPECT_EQ(xpath_first(doc, "//div[@class='k" + id + "']/span").str(), id);
        kept.clear();
    });
    for (int i = 0; i < 200; ++i) EXPECT_EQ(xpath_first(HtmlDocument::parse("<p>x</p>"), "//p").str(), "x");
    other.join();
}

TEST(HtmlParse, MalformedAndEmptyPages) {
    EXPECT_NO_THROW(HtmlDocument::parse("<div><p>unclosed <b>tags"));
    EXPECT_EQ(xpath_first(HtmlDocument::parse("<div><p>x"), "//p/text()").text(), "x");
    for (const char* blank : {"", " \r\n\t "}) {
        const auto doc = HtmlDocument::parse(blank);
        EXPECT_TRUE(xpath_all(doc, "//*").empty()) << '"' << blank << '"';
        EXPECT_EQ(xpath_first(doc, "string(.)").text(), "");
    }
    EXPECT_THROW(parse_html(std::nullopt, "course list"), std::runtime_error);
}

std::string nested(int depth, const std::string& inside = "") {
    std::string out;
    for (int i = 0; i < depth; ++i) out += "<div>";
    out += inside;
    for (int i = 0; i < depth; ++i) out += "</div>";
    return out;
}

// Pages that libxml2 stops reading part-way, each with an element after the point where it stops.
struct Halted {
    const char* name;
    std::string page;
    const char* cause;  // in libxml2's words
    friend void PrintTo(const Halted& h, std::ostream* os) { *os << h.name; }
};

class HtmlHalted : public ::testing::TestWithParam<Halted> {};

TEST_P(HtmlHalted, FailsNamingTheCauseInsteadOfGivingTheFirstPart) {
    try {
        const auto doc = parse_html(GetParam().page, "某页面");
        FAIL() << "parsed, last element: \"" << xpath_first(doc, "string(//p[@id='last'])").text() << '"';
    } catch (const XPathError& e) {
        EXPECT_THAT(e.what(), ::testing::StartsWith("某页面: 页面没能完整解析"));
        EXPECT_THAT(e.what(), ::testing::HasSubstr(GetParam().cause));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, HtmlHalted,
    ::testing::Values(Halted{"NestedPastTheBound", "<html><body>" + nested(300) + "<p id='last'>x</p></body></html>",
                             "Excessive depth"},
                      Halted{"TextNodePastTheLimit",
                             "<html><body><p>" + std::string(10'500'000, 'x') + "</p><p id='last'>x</p></body></html>",
                             "huge text node"}),
    [](const auto& info) { return info.param.name; });

TEST(HtmlParse, NestingWithinTheBoundIsReadWhole) {
    const auto doc =
        HtmlDocument::parse("<html><body>" + nested(240, "<b>inner</b>") + "<p id='last'>x</p></body></html>");
    EXPECT_EQ(xpath_first(doc, "string(//b)").text(), "inner");
    EXPECT_EQ(xpath_first(doc, "string(//p[@id='last'])").text(), "x");
}

}  // namespace
}  // namespace coursekit
