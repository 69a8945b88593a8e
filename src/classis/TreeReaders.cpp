// The page readers on a parsed tree, by XPath: the reference that the one-pass readers agree with,
// and the chapter reader of read_chapter_page.
#include "PageText.h"
#include "Readers.h"
#include "pages/Html.h"

namespace coursekit::readers::tree {
namespace {

void chapter_element(const Node& element, int depth, Course& course) {
    static const XPathQuery handler_of("./div/@onclick"),
        title_of("./div/div/div[@class='catalog_name newCatalog_name']/a[@class='clicktitle']"),
        tasks_of("./div[1]/div[1]/div[@class='catalog_task']/input/@value"), text_of("string(.)"), children("./ul/li");
    const std::string handler = xpath_first(element, handler_of).str();
    const std::string title = xpath_first(xpath_first(element, title_of), text_of).str();
    course.child_chapter_list.push_back(
        parts::chapter_item(handler, title, xpath_first(element, tasks_of).str(), depth));
    for (const auto& li : xpath_all(element, children)) chapter_element(li, depth + 1, course);
}

}  // namespace

void course_list(const HtmlDocument& page, const SharedHeaders& headers, std::vector<Course>& into) {
    static const XPathQuery items("//ul[@id='courseList']/li"), link_of("./div[2]/h3/a/@href"),
        id_of("./div[1]/input[@class='courseId']/@value"), class_of("./div[1]/input[@class='clazzId']/@value"),
        name_of("./div[2]/h3/a/span/@title"), teacher_of("./div[2]/p[@class='line2 color3']/@title"),
        closed_mark("./div[1]/a[@class='not-open-tip']");
    for (const auto& item : xpath_all(page, items)) {
        auto course =
            parts::course_item(xpath_first(item, link_of).str(), xpath_first(item, id_of).str(),
                               xpath_first(item, class_of).str(), xpath_first(item, name_of).str(),
                               xpath_first(item, teacher_of).str(), !xpath_first(item, closed_mark).empty(), headers);
        if (course) into.push_back(std::move(*course));
    }
}

void chapter_page(const HtmlDocument& doc, const std::string& block_class, Course& course) {
    course.chapter_list.clear();
    course.child_chapter_list.clear();
    const QueryResult root = xpath_first(doc, "//div[@class='" + block_class + "']");
    static const XPathQuery finished_count("./div[1]/h2/span/text()"),
        units("./div[2]/div[@class='chapter_td']/div[@class='chapter_unit']"),
        unit_title("./div[1]/div[1]/div[@class='catalog_name newCatalog_name']/a/span/text()"), items("./div[2]/ul/li");
    parts::chapter_start(course, xpath_first(root, finished_count).str(), root.is_node(), block_class);
    for (const auto& unit : xpath_all(root, units)) {
        const std::string title = trim_unicode(xpath_first(unit, unit_title).str());
        try {
            for (const auto& li : xpath_all(unit, items)) chapter_element(li, 0, course);
        } catch (...) {
            course.child_chapter_list.clear();  // a unit read part-way is dropped whole
            throw;
        }
        parts::chapter_unit(course, title);
    }
}

std::pair<double, double> study_time(const HtmlDocument& doc, const std::string& page, const std::string& course) {
    static const XPathQuery accumulated_time("//div[@class='fl min']/span/text()");
    const QueryResult accumulated = xpath_first(doc, accumulated_time);
    const bool found = accumulated.is_text() && !accumulated.empty();
    return parts::study_times(found, found ? accumulated.text() : std::string(), page, course);
}

}  // namespace coursekit::readers::tree
