// Text from outside (the platform's pages and answers, config.yml, plug-ins) at a real terminal:
// it shows there as text and never acts as a control sequence or forges a log line.
#include "Pages.h"
#include "Workspace.h"
#include "support/Terminal.h"

#include <coursekit/console.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <regex>

namespace coursekit {
namespace {
using namespace test;
using ::testing::HasSubstr;
namespace fs = std::filesystem;

// Clipboard (OSC 52, ended by BEL and by ST), window title (OSC 0), clear screen, carriage
// return, bell, right-to-left override and a line break that starts a forged record.
const std::string course_name =
    "高数\x1b]52;c;aGk=\x07\x1b]0;标题\x07\x1b[2J\rX\u202Egnp.exe\n12:00:00 | SUCCESS | 伪造课程";
const std::string teacher = "王\x1b]52;c;aGk=\x1b\\\r\x07\n2026-01-01 12:00:00.000 | SUCCESS | 伪造教师";
// The login answer is JSON, which holds no C0 control: C1 ones (CSI, and OSC ended by ST) and DEL.
const std::string account_name =
    "同学\xc2\x9b"
    "2J\xc2\x9d"
    "0;t\xc2\x9c\u202E\x7f";

std::string hostile_config() {
    std::string c = test_config("DEBUG");
    const auto sign = c.find("  signStr: \"");
    c.insert(sign + 12, "\\e]0;标题\\a\\e[2J\\r");
    const auto err = c.find("  errSignMode: ");
    c.replace(err, c.find('\n', err) - err, "  errSignMode: \"\\e]52;c;aGk=\\a\\u202e登录方式有误\"");
    return c;
}

// Every escape that reaches the terminal is one of the program's own: a colour code, or the
// whole clear-screen sequence.
std::vector<std::string> foreign_escapes(const std::string& out) {
    static const std::regex own(R"(^\x1b(\[[0-9;]*m|\[H\x1b\[2J))");
    std::vector<std::string> foreign;
    for (auto at = out.find('\x1b'); at != std::string::npos; at = out.find('\x1b', at + 1)) {
        std::smatch m;
        const std::string rest = out.substr(at, 16);
        if (std::regex_search(rest, m, own))
            at += m.length(0) - 1;
        else
            foreign.push_back(rest);
    }
    return foreign;
}

std::vector<std::string> lines_of(const std::string& out) {
    static const std::regex colour(R"(\x1b\[[0-9;]*m)");
    std::vector<std::string> lines;
    std::size_t start = 0;
    for (auto nl = out.find('\n'); nl != std::string::npos; start = nl + 1, nl = out.find('\n', start)) {
        std::string line = std::regex_replace(out.substr(start, nl - start), colour, "");
        if (!line.empty() && line.back() == '\r') line.pop_back();
        lines.push_back(std::move(line));
    }
    return lines;
}

class OutsideText : public ::testing::Test {
protected:
    void SetUp() override {
        local::Catalogue catalogue = local::test_catalogue();
        auto& account = catalogue.accounts.front();
        account.name = account_name;
        account.courses.front().name = course_name;
        account.courses.front().teacher = teacher;
        server().clear_routes();
        local::install_pages(server(), std::move(catalogue));
        fs::copy_file(build_dir() / "plugins" / "course_list.so", ws.dir / "functions" / "course_list.so");
        ws.add_plugin("probe.so", "tp_probe");  // logs the account's name through the user log
    }
    Workspace ws{hostile_config()};
};

TEST_F(OutsideText, ShowsAtTheTerminalAsTextOnly) {
    TerminalSession t(build_dir() / "coursekit", ws.path(),
                      {{"XDG_CONFIG_HOME", ws.xdg().string()}, {"TERM", "xterm"}});
    const fs::path functions = ws.dir / "functions";
    const std::string menu_prompt = "请输入您要使用功能的序号:";
    ASSERT_TRUE(t.expect("回车确认后正式使用本软件:"));
    t.type("\n");
    ASSERT_TRUE(t.expect("请输入序号(直接回车默认 1):"));
    t.type("9\n");  // a wrong answer shows errSignMode
    ASSERT_TRUE(t.expect("请输入序号(直接回车默认 1):"));
    t.type("1\n");
    ASSERT_TRUE(t.expect("请输入您的用户名(手机号):"));
    t.type(std::string(demo_account.username) + "\n");
    ASSERT_TRUE(t.expect("请输入您的密码:"));
    ASSERT_TRUE(t.wait_for_modes(false));
    t.type(std::string(demo_account.password) + "\n");
    for (const char* entry : {"course_list.so", "probe.so"}) {
        ASSERT_TRUE(t.expect(menu_prompt)) << t.output();
        t.type(menu_number_of(functions, entry) + "\n");
        ASSERT_TRUE(t.expect("回车确认使用本功能，其他输入则会退回主菜单:"));
        t.type("\n");
    }
    ASSERT_TRUE(t.expect("探针运行第 1 次")) << t.output();
    ASSERT_TRUE(t.expect(menu_prompt));
    t.type("4\n");  // save and leave
    const int status = t.wait();
    const std::string& out = t.output();
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << out;

    // The values did reach the terminal, through each way: shown, not acted on.
    EXPECT_THAT(out, HasSubstr("\\x1b]0;标题\\x07\\x1b[2J\\r\r\n请选择登录方式"));    // a prompt
    EXPECT_THAT(out, HasSubstr("\\x1b]52;c;aGk=\\x07\\u202e登录方式有误"));           // a printed text
    EXPECT_THAT(out, HasSubstr("CourseName: 高数\\x1b]52;c;aGk=\\x07\\x1b]0;标题"));  // the developer log
    EXPECT_THAT(
        out,
        HasSubstr("高数\\x1b]52;c;aGk=\\x07\\x1b]0;标题\\x07\\x1b[2J\\rX\\u202egnp.exe\\n12:00:00"));  // a table cell
    EXPECT_THAT(
        out, HasSubstr("探针运行第 1 次: 同学\\u009b2J\\u009d0;t\\u009c\\u202e\\x7f 有"));  // a plug-in's user log line

    EXPECT_THAT(foreign_escapes(out), ::testing::IsEmpty());
    EXPECT_EQ(out.find('\a'), std::string::npos);
    EXPECT_EQ(out.find("\u202E"), std::string::npos);
    EXPECT_EQ(out.find('\x7f'), std::string::npos);
    for (auto c1 = out.find('\xc2'); c1 != std::string::npos; c1 = out.find('\xc2', c1 + 1))
        EXPECT_FALSE(c1 + 1 < out.size() && static_cast<unsigned char>(out[c1 + 1]) <= 0x9f)
            << "a C1 control at " << c1;
    for (auto cr = out.find('\r'); cr != std::string::npos; cr = out.find('\r', cr + 1))
        EXPECT_EQ(out.substr(cr, 2), "\r\n") << "a carriage return that the terminal's ONLCR did not add, at " << cr;

    static const std::regex forged(R"(^(\d{4}-\d\d-\d\d )?\d\d:\d\d:\d\d(\.\d+)? \| SUCCESS \| 伪造)");
    const auto lines = lines_of(out);
    for (const auto& line : lines) EXPECT_FALSE(std::regex_search(line, forged)) << "forged record: " << line;

    // The course list's columns line up as shown: the status column starts at one place.
    const auto header = std::find_if(lines.begin(), lines.end(), [](const auto& l) { return l.starts_with("序号  "); });
    ASSERT_NE(header, lines.end()) << out;
    const auto column_of_status = [](const std::string& row) {
        return display_width(row.substr(0, row.rfind(' ') + 1));
    };
    for (auto row = header + 1; row != header + 5; ++row)
        EXPECT_EQ(column_of_status(*row), column_of_status(*header)) << *row;
    EXPECT_THAT(header[5], HasSubstr("| SUCCESS | 共 4 门课程"));
}

}  // namespace
}  // namespace coursekit
