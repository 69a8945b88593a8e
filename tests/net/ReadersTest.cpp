// The one-pass page readers against their tree-and-XPath reference: the same records and the
// same failures, on every page of a generated platform and on a table of awkward pages.
#include "Generated.h"
#include "Pages.h"
#include "net/BodyDecoding.h"
#include "support/PlatformEnv.h"
#include "support/ReaderForms.h"

#include <coursekit/classis/User.h>

#include <algorithm>
#include <cctype>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace coursekit {
namespace {
using namespace test;
using ::testing::HasSubstr;

enum class Reader { course_list, chapters, study_time };

std::string read_by(Reader r, Form form, const std::string& page) {
    switch (r) {
        case Reader::course_list: return course_list_by(form, page);
        case Reader::chapters: return chapter_page_by(form, page);
        case Reader::study_time: return study_time_by(form, page);
    }
    return "";
}

// Both readers on the page: the same text, which holds `expected` (what the case is about).
void expect_agreement(Reader r, const std::string& page, const std::string& expected) {
    const std::string by_tree = read_by(r, Form::tree, page);
    EXPECT_EQ(read_by(r, Form::one_pass, page), by_tree);
    EXPECT_THAT(by_tree, HasSubstr(expected));
}

class Readers : public PlatformTest {};

TEST_F(Readers, AgreeOnEveryPageOfAGeneratedPlatform) {
    const auto catalogue = local::generated_catalogue(40);
    local::install_pages(server(), catalogue);
    User user("13800138000", "demo1234");
    const auto& p = platform();
    const auto list = doGet("https://" + p.hosts.course + "/mooc2-ans/visit/courses/list?schoolClass=0", user.headers);
    ASSERT_TRUE(list);
    expect_agreement(Reader::course_list, *list, catalogue.accounts[0].courses.back().name);
    user.getCourse();
    ASSERT_EQ(user.course_list.size(), 40u);
    for (auto& c : user.course_list) {
        SCOPED_TRACE(c.course_name);
        const std::string q = "courseid=" + c.course_id + "&clazzid=" + c.class_id + "&cpi=" + c.cpi;
        const auto chapters = doGet("https://" + p.hosts.course + "/mooc2-ans/mycourse/studentcourse?" + q, c.headers);
        ASSERT_TRUE(chapters);
        expect_agreement(Reader::chapters, *chapters, "unit ");
        const auto time =
            doGet("https://" + p.hosts.statistics + "/stat2/task/s/index?" + q + "&ut=s&pEnc=" + c.jobEnc(), c.headers);
        ASSERT_TRUE(time);
        expect_agreement(Reader::study_time, *time, " / ");
    }
}

struct Awkward {
    const char* name;
    Reader reader;
    std::string page;
    std::string expected;  // in both results: what makes the page awkward shows
    friend void PrintTo(const Awkward& a, std::ostream* os) { *os << a.name; }
};

class AwkwardPage : public ::testing::TestWithParam<Awkward> {};

TEST_P(AwkwardPage, ReadsAsTheTreeReaderReadsIt) {
    expect_agreement(GetParam().reader, GetParam().page, GetParam().expected);
}

const std::string link = "https://course.readers.localhost/c?courseid=1&amp;cpi=7";
std::string item(const std::string& inside_first, const std::string& inside_second) {
    return "<li><div>" + inside_first + "</div><div>" + inside_second + "</div></li>";
}
std::string course(const std::string& name, const std::string& more_first = "") {
    return item("<input class=\"courseId\" value=\"1\"><input class=\"clazzId\" value=\"2\">" + more_first,
                "<h3><a href=\"" + link + "\"><span title=\"" + name +
                    "\"></span></a></h3>"
                    "<p class=\"line2 color3\" title=\"王老师\"></p>");
}
std::string list(const std::string& items) {
    return "<html><body><ul id=\"courseList\">" + items + "</ul></body></html>";
}

std::string chapter(const std::string& handler, const std::string& title, const std::string& tasks,
                    const std::string& children = "") {
    return "<li><div" + (handler.empty() ? "" : " onclick=\"" + handler + "\"") +
           "><div><div class=\"catalog_name newCatalog_name\">" + title + "</div><div class=\"catalog_task\">" + tasks +
           "</div></div></div>" + children + "</li>";
}
std::string open_chapter(const std::string& id, const std::string& name, const std::string& children = "") {
    return chapter("go('1','" + id + "','3')", "<a class=\"clicktitle\">" + name + "</a>", "<input value=\"2\">",
                   children.empty() ? "" : "<ul>" + children + "</ul>");
}
std::string unit(const std::string& title, const std::string& chapters) {
    return "<div class=\"chapter_unit\"><div><div><div class=\"catalog_name newCatalog_name\"><a><span>" + title +
           "</span></a></div></div></div><div><ul>" + chapters + "</ul></div></div>";
}
std::string chapters(const std::string& units, const std::string& finished = "<span>4</span>") {
    return "<html><body><div class=\"chapterBlock\"><div><h2>" + finished +
           "</h2></div><div><div class=\"chapter_td\">" + units + "</div></div></div></body></html>";
}
std::string time_page(const std::string& inside) {
    return "<html><body><div class=\"fl min\">" + inside + "</div><p>总时长 300 分钟</p></body></html>";
}
std::string nested(int levels) {
    std::string out;
    for (int i = 0; i < levels; ++i) out += "<div>";
    return out;
}
// The page up to and with `marker`, the rest lost.
std::string cut_after(const std::string& page, const std::string& marker) {
    return page.substr(0, page.find(marker) + marker.size());
}
// Every `from` in `text` made `to`.
std::string replaced(std::string text, const std::string& from, const std::string& to) {
    for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}
// A chapter page whose unit's name stands in `open_name`...`close_name`.
std::string unit_name_in(const std::string& open_name, const std::string& close_name = "</div>") {
    return chapters("<div class=\"chapter_unit\"><div><div>" + open_name + "<a><span>第一章</span></a>" + close_name +
                    "</div></div><div><ul>" + open_chapter("1", "a") + "</ul></div></div>");
}
// The page with each of the elements named given `prefix`, and the names in capitals when `upper`.
std::string prefixed(std::string page, const std::string& prefix, bool upper = false) {
    for (const std::string name : {"ul", "li", "div", "h2", "h3", "a", "span", "input", "p"}) {
        std::string as = prefix + name;
        if (upper) std::transform(as.begin(), as.end(), as.begin(), [](unsigned char c) { return std::toupper(c); });
        page = replaced(replaced(replaced(page, "<" + name + ">", "<" + as + ">"), "<" + name + " ", "<" + as + " "),
                        "</" + name + ">", "</" + as + ">");
    }
    return page;
}
std::string gbk(const std::string& bytes) {
    return decode_body(bytes, Headers{{"Content-Type", "text/html; charset=GBK"}}, "https://readers.localhost/",
                       1 << 20);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, AwkwardPage,
    ::testing::Values(
        Awkward{"ListTwoLinks", Reader::course_list,
                list(item("", "<h3><a href=\"" + link + "\"></a><a href=\"" + link + "\"></a></h3>") + course("一")),
                "CourseName: 一"},
        Awkward{"ListEmptyAndAbsentValues", Reader::course_list,
                list(item("<input class=\"courseId\" value>", "<h3><a href=\"" + link + "\"><span></span></a></h3>")),
                "CourseId: \nClazzId: \nCpi: 7"},
        Awkward{"ListTwoClosedMarksIsOpen", Reader::course_list,
                list(course("一", "<a class=\"not-open-tip\"></a><a class=\"not-open-tip\"></a>") +
                     course("二", "<a class=\"not-open-tip\">x</a>")),
                "Open: yes\nCourseName: 二"},
        Awkward{"ListNestedInAnItem", Reader::course_list,
                list("<li><div></div><div><h3><a href=\"" + link + "\"><span title=\"外\"></span></a></h3>" +
                     "<ul id=\"courseList\">" + course("内") + "</ul></div></li>"),
                "CourseName: 外"},
        Awkward{"ListEntitiesAndUpperCase", Reader::course_list,
                list("<LI><DIV></DIV><DIV><H3><A HREF=\"" + link +
                     "&amp;x=&lt;\"><SPAN TITLE=\"&lt;C&amp;C++&gt;&nbsp;&#x4e00;\">"
                     "</SPAN></A></H3></DIV></LI>"),
                "CourseName: <C&C++>\u00a0一"},
        Awkward{"ListBrokenMarkup", Reader::course_list,
                "<ul id=courseList><li><div><input class=courseId value=5></div></span><div><h3><a href='" + link +
                    "'><span title=甲>甲</a></h3><li><div><p>x<div><h3><a href=\"" + link + "\"><span title=乙></ul>" +
                    "<li><div></div><div><h3><a href=\"" + link + "\"><span title=丙>",
                "CourseName: 甲"},
        Awkward{"ListCutShort", Reader::course_list, cut_after(list(course("一")), "title=\"一\"></sp"),
                "CourseName: 一\nAuthor: \n"},
        Awkward{
            "ListItemWithoutCpi", Reader::course_list,
            list(course("一") + item("", "<h3><a href=\"https://x.localhost/\"><span title=\"无\"></span></a></h3>") +
                 course("三")),
            "failed with error: 课程 无 的链接中没有 cpi"},
        Awkward{"ListAfterTheEndOfTheDocument", Reader::course_list,
                list(course("一")) + "<!-- end --><ul id=\"courseList\">" + course("二") + "</ul>", "CourseName: 二"},
        Awkward{"ListNestedTooDeep", Reader::course_list, list(course("一")) + nested(300),
                "XPathError: 课程列表: 页面没能完整解析"},
        Awkward{"ListGbk", Reader::course_list,
                gbk("<html><head><meta charset=\"gbk\"></head><body><ul id=\"courseList\"><li><div></div><div><h3>"
                    "<a href=\"" +
                    link +
                    "\"><span title=\"\xca\xfd\xbe\xdd\xbd\xe1\xb9\xb9\"></span></a></h3>"
                    "<p class=\"line2 color3\" title=\"\xcd\xf5\xc0\xcf\xca\xa6\"></p></div></li></ul></body></html>"),
                "CourseName: 数据结构\nAuthor: 王老师"},
        Awkward{"ListEveryElementPrefixed", Reader::course_list, prefixed(list(course("一")), "h:"),
                "CourseName: 一\nAuthor: 王老师"},
        Awkward{"ListPrefixedInCapitals", Reader::course_list, prefixed(list(course("一")), "h:", true),
                "CourseName: 一\nAuthor: 王老师"},
        Awkward{"ListAttributesInCapitals", Reader::course_list,
                replaced(replaced(list(course("一")), " class=", " CLASS="), " title=", " Title="),
                "CourseName: 一\nAuthor: 王老师"},
        Awkward{"ListPrefixedAttributeIsAnother", Reader::course_list,
                replaced(list(course("一")), "<span title=", "<span h:title="), "CourseName: \n"},
        Awkward{"ListBlank", Reader::course_list, " \r\n\t", ""},
        Awkward{"ChaptersOfTheDemoCourse", Reader::chapters,
                local::chapter_page(local::test_catalogue().accounts[0].courses[0], "chapterBlock"), "unit "},
        Awkward{"ChaptersNestedAndLocked", Reader::chapters,
                chapters(unit(" 第一单元\u3000",
                              open_chapter("11", "一", open_chapter("12", "一.一", open_chapter("13", "深"))) +
                                  chapter("", "<a class=\"clicktitle\">锁</a>", "")) +
                         unit("二", open_chapter("21", "二.一"))),
                "  2 \"深\" id=\"13\" jobs=2 open\n  0 \"🔒 锁\""},
        Awkward{
            "ChaptersTitleOfManyNodes", Reader::chapters,
            chapters(unit("一",
                          chapter("go('1','9','3')",
                                  "<a class=\"clicktitle\"> 第<b>1</b>&amp;<!--x-->章<script>if (a<b) x()</script></a>",
                                  ""))),
            "\"第1&章if (a<b) x()\""},
        Awkward{"ChaptersTwoTitlesAndTwoHandlers", Reader::chapters,
                chapters(unit("一",
                              "<li><div onclick=\"go('1','8','3')\"></div><div onclick=\"go('1','9','3')\">"
                              "<div><div class=\"catalog_name newCatalog_name\"><a class=\"clicktitle\">甲</a>"
                              "<a class=\"clicktitle\">乙</a></div></div></div></li>")),
                "0 \"🔒 \" id=\"\""},
        Awkward{"ChaptersMissionSplitByAComment", Reader::chapters,
                chapters(unit("一", open_chapter("1", "a")), "<span>3<!-- -->4</span>"), "mission 0 / \"\""},
        Awkward{"ChaptersMissionWithEntities", Reader::chapters,
                chapters(unit("一", open_chapter("1", "a")), "<span>&#51;&lt;4</span>"), "mission 0 / \"3<4\""},
        Awkward{"ChaptersTwoBlocks", Reader::chapters, chapters("") + chapters(""),
                "failed with error: 课程 课程 的章节页中没有唯一的章节区块"},
        Awkward{"ChaptersNoBlock", Reader::chapters, "<p>维护中</p>", "mission 0 / \"\""},
        Awkward{
            "ChaptersBadHandlerInTheSecondUnit", Reader::chapters,
            chapters(unit("一", open_chapter("1", "a")) +
                     unit("二", open_chapter("2", "b") + chapter("go(1)", "", ""))),
            "unit \"一\"\n  0 \"a\" id=\"1\" jobs=2 open\n\nfailed with error: 章节的点击处理中引号不足三个: go(1)"},
        Awkward{"ChaptersTaskNotANumber", Reader::chapters,
                chapters(unit("一", chapter("go('1','2','3')", "", "<input value=\" 3x\">"))), "章节任务数 不是整数"},
        Awkward{"ChaptersTaskWithBlanksAndASign", Reader::chapters,
                chapters(unit("一", chapter("go('1','2','3')", "", "<input value=\" \t+7\r\n\">"))), "jobs=7"},
        Awkward{"ChaptersTaskNegative", Reader::chapters,
                chapters(unit("一", chapter("go('1','2','3')", "", "<input value=\"-3\">"))), "jobs=-3"},
        Awkward{"ChaptersTaskTwoSigns", Reader::chapters,
                chapters(unit("一", chapter("go('1','2','3')", "", "<input value=\"+-3\">"))), "章节任务数 不是整数"},
        Awkward{"ChaptersTaskOutOfRange", Reader::chapters,
                chapters(unit("一", chapter("go('1','2','3')", "", "<input value=\"9223372036854775808\">"))),
                "章节任务数 超出范围"},
        Awkward{"ChaptersHandlerOfThreeQuotes", Reader::chapters,
                chapters(unit("一", chapter("go('1','23", "<a class=\"clicktitle\">a</a>", ""))), "id=\"23\""},
        Awkward{"ChaptersCutShort", Reader::chapters,
                chapters(unit("一", open_chapter("1", "a")) + unit("二", open_chapter("2", "b"))).substr(0, 420),
                "unit "},
        Awkward{
            "ChaptersBrokenMarkup", Reader::chapters,
            "<div class=chapterBlock><div><h2><span>1</h2></div><div><div class=chapter_td><div class=chapter_unit>"
            "<div><div><div class='catalog_name newCatalog_name'><a><span>甲</div></div></div><div><ul><li>"
            "<div onclick=\"f('a','b','c')\"><div><div class='catalog_name newCatalog_name'><a class=clicktitle>x<p>y"
            "</div></div></div><ul><li><div onclick=\"f('a','c','d')\"><li>z</ul></table></div></div>",
            "unit "},
        Awkward{"ChaptersUnitNameInAPrefixedElement", Reader::chapters,
                unit_name_in("<s:div class=\"catalog_name newCatalog_name\">"), "unit \"第一章\""},
        Awkward{"ChaptersUnitNameInAPrefixedElementClosedAsIs", Reader::chapters,
                unit_name_in("<s:div class=\"catalog_name newCatalog_name\">", "</s:div>"), "unit \"第一章\""},
        Awkward{"ChaptersUnitNameWithItsNamespaceDeclared", Reader::chapters,
                unit_name_in("<s:div xmlns:s=\"http://www.w3.org/1999/xhtml\" class=\"catalog_name newCatalog_name\">"),
                "unit \"第一章\""},
        Awkward{"ChaptersUnitNameInADefaultNamespace", Reader::chapters,
                unit_name_in("<div xmlns=\"urn:x\" class=\"catalog_name newCatalog_name\">"), "unit \"第一章\""},
        Awkward{"ChaptersUnitNameWithTheXmlPrefix", Reader::chapters,
                unit_name_in("<xml:div class=\"catalog_name newCatalog_name\">"), "unit \"第一章\""},
        Awkward{"ChaptersUnitNameInCapitals", Reader::chapters,
                unit_name_in("<S:DIV CLASS=\"catalog_name newCatalog_name\">"), "unit \"第一章\""},
        Awkward{"ChaptersUnitNameOfTwoColons", Reader::chapters,
                unit_name_in("<a:s:div class=\"catalog_name newCatalog_name\">"), "unit \"\""},
        Awkward{"ChaptersUnitNameEndingInAColon", Reader::chapters,
                unit_name_in("<div: class=\"catalog_name newCatalog_name\">"), "unit \"\""},
        Awkward{"ChaptersUnitNameAfterAPrefixNotAName", Reader::chapters,
                unit_name_in("<s:1div class=\"catalog_name newCatalog_name\">"), "unit \"\""},
        Awkward{"ChaptersUnitClassPrefixed", Reader::chapters,
                unit_name_in("<div s:class=\"catalog_name newCatalog_name\">"), "unit \"\""},
        Awkward{"ChaptersUnitClassInOtherCase", Reader::chapters,
                unit_name_in("<div class=\"Catalog_name newCatalog_name\">"), "unit \"\""},
        Awkward{"ChaptersEveryElementPrefixed", Reader::chapters,
                prefixed(chapters(unit("一", open_chapter("11", "甲", open_chapter("12", "乙")))), "s:"),
                "unit \"一\"\n  0 \"甲\" id=\"11\" jobs=2 open\n  1 \"乙\""},
        Awkward{"ChaptersEveryElementPrefixedInCapitals", Reader::chapters,
                prefixed(chapters(unit("一", open_chapter("11", "甲", open_chapter("12", "乙")))), "s:", true),
                "unit \"一\"\n  0 \"甲\" id=\"11\" jobs=2 open\n  1 \"乙\""},
        Awkward{"ChaptersAttributesInCapitals", Reader::chapters,
                replaced(replaced(replaced(chapters(unit("一", open_chapter("11", "甲"))), " class=", " CLASS="),
                                  " onclick=", " OnClick="),
                         " value=", " VALUE="),
                "unit \"一\"\n  0 \"甲\" id=\"11\" jobs=2 open"},
        Awkward{"ChaptersNestedTooDeep", Reader::chapters, chapters(unit("一", nested(400))),
                "XPathError: 章节页: 页面没能完整解析"},
        Awkward{"ChaptersGbk", Reader::chapters,
                gbk("<div class=\"chapterBlock\"><div><h2><span>1</span></h2></div><div><div class=\"chapter_td\">"
                    "<div class=\"chapter_unit\"><div><div><div class=\"catalog_name newCatalog_name\"><a><span>"
                    "\xb5\xda\xd2\xbb\xd5\xc2</span></a></div></div></div></div></div></div></div>"),
                "unit \"第一章\""},
        Awkward{"TimeOfThePlatform", Reader::study_time, time_page("累计 <span>12.5</span> 分钟"), "12.5 / 300"},
        Awkward{"TimeTwoSpans", Reader::study_time, time_page("<span>1</span><span>2</span>"), "没有唯一的累计时长"},
        Awkward{"TimeSplitByAComment", Reader::study_time, time_page("<span>1<!-- -->2</span>"), "没有唯一的累计时长"},
        Awkward{"TimeJoinedAcrossReferences", Reader::study_time, time_page("<span>1&#50;.&#x35;</span>"),
                "12.5 / 300"},
        Awkward{"TimeEmptySpan", Reader::study_time, time_page("<span></span>"), "没有唯一的累计时长"},
        Awkward{"TimeNested", Reader::study_time, time_page("<span><div class=\"fl min\"><span>7</span></div></span>"),
                "7 / 300"},
        Awkward{"TimeNotANumber", Reader::study_time, time_page("<span>十二</span>"), "累计时长 不是数字"},
        Awkward{"TimeTextPastTheParsersLimit", Reader::study_time,
                time_page("<span>" + std::string(10'000'500, '1') + "</span>"), "内存不足或文本过长"},
        Awkward{"TimePrefixedInCapitals", Reader::study_time,
                prefixed(time_page("累计 <span>12.5</span> 分钟"), "X:", true), "12.5 / 300"},
        Awkward{"TimeSpanOfTwoColons", Reader::study_time, time_page("<a:b:span>12.5</a:b:span>"),
                "没有唯一的累计时长"},
        Awkward{"TimeBlank", Reader::study_time, "", "没有唯一的累计时长"}),
    [](const auto& info) { return std::string(info.param.name); });

// A class with a quote ends the XPath literal: the one-pass reader leaves such a question to XPath.
TEST(ChapterBlockClass, WithAQuoteIsAskedOfXPath) {
    const std::string page = chapters(unit("一", open_chapter("1", "a")));
    for (const std::string block_class : {"a'b", "chapterBlock' or @class='x"}) {
        SCOPED_TRACE(block_class);
        EXPECT_EQ(chapter_page_by(Form::one_pass, page, block_class), chapter_page_by(Form::tree, page, block_class));
    }
}

}  // namespace
}  // namespace coursekit
