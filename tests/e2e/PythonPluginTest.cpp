// Python plug-ins in the real program, against the local platform.
#include "Workspace.h"

#include <coursekit/classis/User.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <sys/wait.h>
#include <csignal>
#include <fstream>

namespace coursekit {
namespace {
using namespace test;
using ::testing::HasSubstr;
using ::testing::Not;
namespace fs = std::filesystem;

constexpr const char* failure_line = "| ERROR | 功能调用失败，请检查输入的功能序号";
const std::string signed_in = "\n" + password_answers(demo_account);

// What the plug-in below reports, one JSON line after this mark.
constexpr const char* toolkit_mark = "TOOLKIT ";

// Reads what a plug-in may read and prints it as JSON, for comparison with the C++ toolkit's
// reading of the same platform.
constexpr const char* reader_plugin = R"py(
import json
import coursekit

disName = "Python 读取"
author = "测试组"
description = "读课程、章节与统计"

def chapters(course):
    return [[u.catalog_name, [[i.name, i.depth, i.knowledge_id, i.job_count, i.available]
                              for i in u.child_chapter]] for u in course.chapter_list]

def run(user, log):
    first = user.course_list[0]
    first.get_chapter()
    report = {
        "name": user.name,
        "courses": [[c.course_id, c.class_id, c.cpi, c.course_name, c.course_author, c.url, c.ifOpen]
                    for c in user.course_list],
        "chapters": chapters(user.course_list[0]),
        "count": first.get_count_log(),
        "time": list(first.get_time_log()),
        "progress": first.get_progress_data(),
    }
    print("TOOLKIT " + json.dumps(report, ensure_ascii=False), flush=True)
    log.success("读取完成")
)py";

nlohmann::json chapters_of(const Course& course) {
    auto units = nlohmann::json::array();
    for (const auto& u : course.chapter_list) {
        auto items = nlohmann::json::array();
        for (const auto& i : u.child_chapter)
            items.push_back({i.name, i.depth, i.knowledge_id, i.job_count, i.available});
        units.push_back({u.catalog_name, items});
    }
    return units;
}

// The same reading through the C++ toolkit, in this process.
nlohmann::json toolkit_reading() {
    init_layer();
    User user(demo_account.username, demo_account.password);
    user.getCourse();
    auto courses = nlohmann::json::array();
    for (const auto& c : user.course_list)
        courses.push_back({c.course_id, c.class_id, c.cpi, c.course_name, c.course_author, c.url, c.ifOpen});
    Course& first = user.course_list.at(0);
    first.get_chapter();
    const auto [accumulated, total] = first.get_time_log();
    return {{"name", user.name},
            {"courses", courses},
            {"chapters", chapters_of(first)},
            {"count", first.get_count_log()},
            {"time", {accumulated, total}},
            {"progress", first.get_progress_data()}};
}

nlohmann::json reported(const std::string& out) {
    const auto at = out.find(toolkit_mark);
    if (at == std::string::npos) return nullptr;
    const auto start = at + std::string(toolkit_mark).size();
    return nlohmann::json::parse(out.substr(start, out.find('\n', start) - start));
}

class PythonPlugins : public ::testing::Test {
protected:
    void SetUp() override { install_test_accounts(); }
    void add(const std::string& entry, const std::string& code) const {
        write_file(ws.dir / "functions" / entry, code);
    }
    Workspace ws;
};

TEST_F(PythonPlugins, ReadTheCoursesChaptersAndStatisticsAsTheToolkitDoes) {
    add("reader.py", reader_plugin);
    const auto r = ws.run(signed_in + "1\n\n");
    EXPECT_THAT(r.out, HasSubstr("菜单\n1.Python 读取\n"));
    EXPECT_THAT(r.out, HasSubstr("| SUCCESS | 读取完成"));
    const nlohmann::json got = reported(r.out);
    ASSERT_FALSE(got.is_null()) << r.out;
    const nlohmann::json expected = toolkit_reading();
    EXPECT_EQ(got, expected);
    // and that is what the platform holds
    std::vector<std::string> names;
    for (const auto& c : got["courses"]) names.push_back(c[3]);
    EXPECT_THAT(names, ::testing::ElementsAre("高等数学（上）", "大学英语", "中国近现代史纲要", "程序设计基础"));
    EXPECT_EQ(got["count"], 128);
    EXPECT_EQ(got["chapters"].size(), 2u);
}

}  // namespace
}  // namespace coursekit
