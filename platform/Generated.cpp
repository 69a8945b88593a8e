#include "Generated.h"

#include <array>
#include <stdexcept>
#include <string>

namespace coursekit::local {
namespace {

constexpr std::array subjects{"高等数学",           "大学英语",     "线性代数",       "概率论与数理统计",
                              "大学物理",           "程序设计基础", "数据结构与算法", "中国近现代史纲要",
                              "大学生心理健康教育", "计算机网络",   "操作系统",       "马克思主义基本原理"};
constexpr std::array teachers{"王建国", "李晓梅", "张伟", "赵磊", "陈静", "刘洋", "周敏", "吴芳", "孙浩", "郑丽"};
constexpr std::array statuses{"已完成", "进行中", "未开始"};

std::string number(int n) { return std::to_string(n); }

// One chapter; every third has sections (the first of them a subsection of its own); every
// fifth is locked, and so is everything under a locked one.
Chapter chapter(const std::string& id, const std::string& label, const std::string& title, int seed, bool parent_locked,
                int depth) {
    const bool locked = parent_locked || seed % 5 == 4;
    Chapter c{label + " " + title, locked ? "" : "k" + id, seed % 7 == 6 ? -1 : seed % 4 + 1, {}};
    if (depth < 2 && seed % 3 == 0) {
        for (int k = 1; k <= 2 - depth; ++k) {
            const int child_seed = seed + (k == 1 ? 3 : 1);  // the first keeps a seed that has sections
            c.children.push_back(
                chapter(id + number(k), label + "." + number(k), "小节", child_seed, locked, depth + 1));
        }
    }
    return c;
}

int tasks_in(const std::vector<Chapter>& chapters) {
    int n = 0;
    for (const auto& c : chapters) n += (c.tasks > 0 ? c.tasks : 0) + tasks_in(c.children);
    return n;
}

CourseData course(int index) {
    const std::string id = number(300000 + index);
    CourseData c;
    c.course_id = id;
    c.class_id = "9" + id;
    c.cpi = "7" + id;
    c.name = std::string(subjects[static_cast<std::size_t>(index) % subjects.size()]) + "（" +
             number(index / static_cast<int>(subjects.size()) + 1) + "）";
    c.teacher = teachers[static_cast<std::size_t>(index * 7) % teachers.size()];
    c.open = index % 7 != 3;
    c.job_enc = "enc" + id;
    int tasks = 0;
    const int units = 3 + index % 4;
    std::string progress = "[";
    for (int u = 1; u <= units; ++u) {
        Unit unit{"第" + number(u) + "章 " + c.name + " 第 " + number(u) + " 部分", {}};
        const int chapters = 4 + (index + u) % 5;
        for (int k = 1; k <= chapters; ++k) {
            const std::string label = number(u) + "." + number(k), title = "第 " + number(k) + " 节";
            unit.chapters.push_back(
                chapter(id + "_" + number(u) + "_" + number(k), label, title, index + u * 3 + k, false, 0));
            if (progress.size() < 400) {  // the first page of progress: a dozen entries or so
                progress +=
                    std::string(progress.size() > 1 ? "," : "") + "{\"name\":" + json_text(label + " " + title) +
                    ",\"status\":" + json_text(statuses[static_cast<std::size_t>(index + k) % statuses.size()]) + "}";
            }
        }
        tasks += tasks_in(unit.chapters);
        c.units.push_back(std::move(unit));
    }
    c.finished = tasks * (index % 5) / 4;
    c.visits = 10 + index * 37 % 300;
    c.total_minutes = 60 * (2 + index % 8);
    c.accumulated = c.total_minutes * (index % 10) / 10.0 + 0.5;
    c.progress_json = progress + "]";
    return c;
}

}  // namespace

Catalogue generated_catalogue(int courses) {
    if (courses < 0 || courses > 100000) throw std::invalid_argument("the number of courses must be 0 to 100000");
    Catalogue cat;
    Account a{"13800138000", "demo1234", "演示同学", "10001", {}};
    a.courses.reserve(static_cast<std::size_t>(courses));
    for (int i = 0; i < courses; ++i) a.courses.push_back(course(i));
    cat.accounts.push_back(std::move(a));
    return cat;
}

}  // namespace coursekit::local
