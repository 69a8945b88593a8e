// Shared by the sample plug-ins: picking one of the account's courses by its number.
#pragma once

#include <coursekit/classis/User.h>
#include <coursekit/classis/UserLogger.h>
#include <coursekit/console.h>
#include <coursekit/wholenumber.h>

#include <string>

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

}  // namespace samples
