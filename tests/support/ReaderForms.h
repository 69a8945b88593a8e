// Both forms of each page reader, the one-pass one and its tree-and-XPath reference, on the same
// text, each result written out as one text (records, then the failure with its type), so that
// a test or a fuzz target can require the two to be the same.
#pragma once

#include "classis/Readers.h"
#include "pages/Html.h"

#include <coursekit/classis/Course.h>

#include <exception>
#include <sstream>
#include <string>
#include <vector>

namespace coursekit::test {

enum class Form { one_pass, tree };

inline std::string failure_text(std::exception_ptr failure) {
    try {
        std::rethrow_exception(failure);
    } catch (const XPathError& e) {
        return std::string("XPathError: ") + e.what();
    } catch (const std::exception& e) {
        return std::string("error: ") + e.what();
    }
}

template <class F>
std::string failure_of(F&& read) {
    try {
        read();
        return "";
    } catch (...) {
        return "\nfailed with " + failure_text(std::current_exception());
    }
}

inline std::string course_list_by(Form form, const std::string& page) {
    std::vector<Course> courses;
    const std::string failure = failure_of([&] {
        const SharedHeaders headers(Headers{{"User-Agent", "readers"}});
        if (form == Form::tree)
            readers::tree::course_list(parse_html(std::optional<std::string>(page), "课程列表"), headers, courses);
        else
            readers::course_list(page, "课程列表", headers, courses);
    });
    std::string out;
    for (const auto& c : courses) out += c.str() + "\nOpen: " + (c.ifOpen ? "yes" : "no") + "\n";
    return out + failure;
}

inline std::string chapters_text(const Course& c) {
    std::ostringstream out;
    out << "mission " << c.mission_all << " / ";
    if (const auto* t = std::get_if<std::string>(&c.mission_fn))
        out << "\"" << *t << "\"";
    else
        out << std::get<int>(c.mission_fn);
    out << ", working list " << c.child_chapter_list.size() << "\n";
    for (const auto& u : c.chapter_list) {
        out << "unit \"" << u.catalog_name << "\"\n";
        for (const auto& i : u.child_chapter)
            out << "  " << i.depth << " \"" << i.name << "\" id=\"" << i.knowledge_id << "\" jobs=" << i.job_count
                << (i.available ? " open" : " locked") << "\n";
    }
    return out.str();
}

inline std::string chapter_page_by(Form form, const std::string& page,
                                   const std::string& block_class = "chapterBlock") {
    Course course("1", "2", "https://course.readers.localhost/x?cpi=3", "课程", "老师");
    const std::string failure = failure_of([&] {
        if (form == Form::tree)
            readers::tree::chapter_page(parse_html(std::optional<std::string>(page), "章节页"), block_class, course);
        else
            readers::chapter_page(page, "章节页", block_class, course);
    });
    return chapters_text(course) + failure;
}

inline std::string study_time_by(Form form, const std::string& page) {
    std::pair<double, double> times{-1, -1};
    const std::string failure = failure_of([&] {
        times = form == Form::tree ? readers::tree::study_time(
                                         parse_html(std::optional<std::string>(page), "学习时长页"), page, "课程")
                                   : readers::study_time(page, "学习时长页", "课程");
    });
    std::ostringstream out;
    out.precision(17);
    out << times.first << " / " << times.second;
    return out.str() + failure;
}

}  // namespace coursekit::test
