// Shared by the sample plug-ins: picking the account's courses by their numbers, and the JSON report.
#pragma once

#include <coursekit/classis/User.h>
#include <coursekit/classis/UserLogger.h>
#include <coursekit/console.h>
#include <coursekit/report.h>
#include <coursekit/wholenumber.h>

#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace samples {

// Lists the courses and asks for one until the answer names one; nullptr when the account has
// none or the user leaves the answer empty to go back to the menu.
inline coursekit::Course* choose_course(coursekit::User& user, coursekit::UserLogger& log) {
    if (user.course_list.empty()) {
        log.warning("当前账号没有课程");
        return nullptr;
    }
    std::string list = "您的课程:";
    for (std::size_t k = 0; k < user.course_list.size(); ++k) {
        const auto& c = user.course_list[k];
        // one line per course, whatever its name holds
        list += "\n" + std::to_string(k + 1) + ". " + coursekit::printable_inline(c.course_name) +
                (c.ifOpen ? "" : " (未开放)");
    }
    auto& console = coursekit::Console::instance();
    console.print(list);
    for (;;) {
        const std::string line = console.prompt("\n请输入课程序号(直接回车返回主菜单):");
        if (line.empty()) return nullptr;
        try {
            const auto k = coursekit::parse_whole_number(line).value();
            if (k && *k >= 1 && static_cast<std::size_t>(*k) <= user.course_list.size())
                return &user.course_list[static_cast<std::size_t>(*k - 1)];
        } catch (const coursekit::NumberFormatError&) {}
        log.error("没有序号为 \"" + coursekit::printable_inline(line) + "\" 的课程，请输入 1 到 " +
                  std::to_string(user.course_list.size()) + " 之间的序号");
    }
}

// The course numbered `text` (as the menu reads numbers); a number that names none is an error.
inline coursekit::Course& course_numbered(coursekit::User& user, const std::string& text) {
    std::optional<long long> k;
    try {
        k = coursekit::parse_whole_number(text).value();
    } catch (const coursekit::NumberFormatError&) {}
    if (!k || *k < 1 || static_cast<std::size_t>(*k) > user.course_list.size())
        throw std::invalid_argument("没有序号为 \"" + coursekit::printable_inline(text) +
                                    "\" 的课程，当前账号的课程序号为 1 到 " + std::to_string(user.course_list.size()));
    return user.course_list[static_cast<std::size_t>(*k - 1)];
}

// The courses to report on: the one that `coursekit run`'s first argument numbers; under --json
// without one every course, since nobody may be there to pick; else the one the user picks.
inline std::vector<coursekit::Course*> chosen_courses(coursekit::User& user, coursekit::UserLogger& log) {
    const auto& arguments = coursekit::plugin_arguments();
    if (!arguments.empty()) return {&course_numbered(user, arguments.front())};
    if (coursekit::report_format() == coursekit::ReportFormat::json) {
        std::vector<coursekit::Course*> all;
        for (auto& c : user.course_list) all.push_back(&c);
        return all;
    }
    if (coursekit::Course* c = choose_course(user, log)) return {c};
    return {};
}

// The course's number in the account's list, as the samples show it.
inline std::size_t number_of(const coursekit::User& user, const coursekit::Course& course) {
    return static_cast<std::size_t>(&course - user.course_list.data()) + 1;
}

}  // namespace samples
