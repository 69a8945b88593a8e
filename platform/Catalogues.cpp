// The accounts and courses that the local platform serves: the tests' small fixture and the
// demo's eight courses.
#include "Pages.h"

namespace coursekit::local {

namespace {

// A chapter that can be opened, with its task count; `locked` gives one without a knowledge id.
Chapter open_chapter(const std::string& id, std::string title, int tasks, std::vector<Chapter> children = {}) {
    return {std::move(title), "k" + id, tasks, std::move(children)};
}
Chapter locked(std::string title, int tasks = -1) { return {std::move(title), "", tasks, {}}; }

std::string progress(std::initializer_list<std::pair<const char*, const char*>> entries) {
    std::string out = "[";
    for (const auto& [name, status] : entries) {
        if (out.size() > 1) out += ",";
        out += "{\"name\":" + json_text(name) + ",\"status\":" + json_text(status) + "}";
    }
    return out + "]";
}

void set_statistics(CourseData& c, int finished, long visits, double accumulated, int total_minutes,
                    std::string progress_json = "[]") {
    c.finished = finished;
    c.visits = visits;
    c.accumulated = accumulated;
    c.total_minutes = total_minutes;
    c.progress_json = std::move(progress_json);
}

CourseData demo_course(std::string id, std::string name, std::string teacher, bool open) {
    CourseData c;
    c.course_id = id;
    c.class_id = "9" + id;
    c.cpi = "7" + id;
    c.name = std::move(name);
    c.teacher = std::move(teacher);
    c.open = open;
    c.job_enc = "enc" + id;
    return c;
}

}  // namespace

Catalogue test_catalogue() {
    Catalogue cat;
    Account a{"13800138000", "demo1234", "演示同学", "10001", {}};
    auto course = [](std::string id, std::string name, std::string teacher, bool open, int visits, double acc,
                     int total) {
        CourseData c = demo_course(id, std::move(name), std::move(teacher), open);
        c.units = {
            {"第一章 绪论",
             {open_chapter(id + "11", "1.1 课程介绍", 2),
              open_chapter(id + "12", "1.2 基本概念", 3,
                           {open_chapter(id + "121", "1.2.1 定义", 1), locked("1.2.2 例题")})}},
            {"第二章 进阶", {open_chapter(id + "21", "2.1 方法", 4), locked("2.2 综合练习", 2)}},
        };
        set_statistics(c, 3, visits, acc, total, progress({{"1.1 课程介绍", "已完成"}, {"1.2 基本概念", "未完成"}}));
        return c;
    };
    a.courses = {course("201", "高等数学（上）", "王老师", true, 128, 95.5, 300),
                 course("202", "大学英语", "李老师", true, 64, 30, 240),
                 course("203", "中国近现代史纲要", "张老师", false, 12, 5.5, 180),
                 course("204", "程序设计基础", "赵老师", true, 210, 420, 600)};
    cat.accounts.push_back(std::move(a));
    return cat;
}

Catalogue demo_catalogue() {
    Catalogue cat;
    Account a{"13800138000", "demo1234", "演示同学", "10001", {}};

    CourseData math = demo_course("201", "高等数学（上）", "王建国", true);
    math.units = {
        {"第一章 函数与极限",
         {open_chapter("20111", "1.1 映射与函数", 2),
          open_chapter("20112", "1.2 数列的极限", 3,
                       {open_chapter("201121", "1.2.1 极限的定义", 1), locked("1.2.2 收敛数列的性质", 1)}),
          open_chapter("20113", "1.3 函数的连续性", 2)}},
        {"第二章 导数与微分",
         {open_chapter("20121", "2.1 导数的概念", 4), locked("2.2 求导法则", 2), locked("2.3 高阶导数", 1)}},
        {"第三章 微分中值定理", {locked("3.1 罗尔定理", 1), locked("3.2 洛必达法则", 2)}},
    };
    set_statistics(math, 7, 128, 95.5, 300,
                   progress({{"1.1 映射与函数", "已完成"},
                             {"1.2 数列的极限", "已完成"},
                             {"1.3 函数的连续性", "进行中"},
                             {"2.1 导数的概念", "未开始"}}));

    CourseData english = demo_course("202", "大学英语（二）", "李晓梅", true);
    english.units = {
        {"Unit 1 Campus Life",
         {open_chapter("20211", "1.1 Listening 听力", 2), open_chapter("20212", "1.2 Reading 阅读", 3)}},
        {"Unit 2 Friendship",
         {open_chapter("20221", "2.1 Vocabulary 词汇", 1), open_chapter("20222", "2.2 Writing 写作", 2)}},
        {"Unit 3 Technology", {locked("3.1 Viewing 视听", 2)}},
    };
    set_statistics(english, 5, 64, 30, 240,
                   progress({{"1.1 Listening 听力", "已完成"}, {"1.2 Reading 阅读", "已完成"}}));

    CourseData history = demo_course("203", "中国近现代史纲要", "张伟", false);
    history.units = {
        {"第一章 进入近代后中华民族的磨难与抗争", {locked("1.1 鸦片战争", 1), locked("1.2 太平天国运动", 1)}}};
    set_statistics(history, 0, 12, 5.5, 180);

    CourseData programming = demo_course("204", "程序设计基础（C++）", "赵磊", true);
    programming.units = {
        {"第一章 程序设计概述",
         {open_chapter("20411", "1.1 第一个程序", 1), open_chapter("20412", "1.2 编译与运行", 2)}},
        {"第二章 数据与表达式",
         {open_chapter(
              "20421", "2.1 变量与类型", 3,
              {open_chapter("204211", "2.1.1 整数与浮点数", 1),
               open_chapter("204212", "2.1.2 字符与字符串", 1, {open_chapter("2042121", "2.1.2.1 UTF-8 编码", 1)})}),
          open_chapter("20422", "2.2 运算符", 2)}},
        {"第三章 控制结构", {open_chapter("20431", "3.1 分支", 2), open_chapter("20432", "3.2 循环", 3)}},
        {"第四章 函数", {locked("4.1 定义与调用", 2), locked("4.2 递归", 2)}},
    };
    set_statistics(programming, 16, 210, 420, 600,
                   progress({{"1.1 第一个程序", "已完成"},
                             {"1.2 编译与运行", "已完成"},
                             {"2.1 变量与类型", "已完成"},
                             {"3.2 循环", "进行中"}}));

    CourseData algebra = demo_course("205", "线性代数", "陈静", true);
    algebra.units = {
        {"第一章 行列式",
         {open_chapter("20511", "1.1 二阶与三阶行列式", 2), open_chapter("20512", "1.2 行列式的性质", 2)}},
        {"第二章 矩阵", {open_chapter("20521", "2.1 矩阵的运算", 3), locked("2.2 逆矩阵", 2)}},
    };
    set_statistics(algebra, 2, 37, 48, 270,
                   progress({{"1.1 二阶与三阶行列式", "已完成"}, {"1.2 行列式的性质", "进行中"}}));

    CourseData physics = demo_course("206", "大学物理实验", "刘洋", false);
    physics.units = {{"实验一 长度测量", {locked("1.1 游标卡尺", 1)}}, {"实验二 单摆", {locked("2.1 周期测量", 1)}}};
    set_statistics(physics, 0, 0, 0, 120);

    CourseData structures = demo_course("207", "数据结构与算法", "周敏", true);
    structures.units = {
        {"第一章 绪论", {open_chapter("20711", "1.1 算法与复杂度", 2)}},
        {"第二章 线性表",
         {open_chapter("20721", "2.1 顺序表", 2),
          open_chapter("20722", "2.2 链表", 3, {open_chapter("207221", "2.2.1 双向链表", 1)})}},
        {"第三章 栈与队列", {open_chapter("20731", "3.1 栈", 2), open_chapter("20732", "3.2 队列", 2)}},
        {"第四章 树", {locked("4.1 二叉树", 3), locked("4.2 堆", 2)}},
    };
    set_statistics(structures, 9, 156, 260, 480,
                   progress({{"1.1 算法与复杂度", "已完成"}, {"2.1 顺序表", "已完成"}, {"2.2 链表", "进行中"}}));

    CourseData wellbeing = demo_course("208", "大学生心理健康教育", "吴芳", true);
    wellbeing.units = {
        {"专题一 认识自我", {open_chapter("20811", "1.1 自我意识", 1), open_chapter("20812", "1.2 情绪管理", 1)}},
        {"专题二 人际交往", {open_chapter("20821", "2.1 沟通技巧", 1)}},
    };
    set_statistics(wellbeing, 3, 22, 90, 90,
                   progress({{"1.1 自我意识", "已完成"}, {"1.2 情绪管理", "已完成"}, {"2.1 沟通技巧", "已完成"}}));

    a.courses = {math, english, history, programming, algebra, physics, structures, wellbeing};
    cat.accounts.push_back(std::move(a));
    return cat;
}

}  // namespace coursekit::local
