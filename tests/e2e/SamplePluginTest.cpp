// The sample plug-ins when a course's pages cannot be read.
#include "Workspace.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace coursekit {
namespace {
using namespace test;
using ::testing::HasSubstr;
using ::testing::Not;
namespace fs = std::filesystem;

TEST(SamplePlugIns, AFailingCourseGivesOneClearLineAndTheMenu) {
    install_test_accounts();
    server().on(server().hosts().course(), "/mooc2-ans/mycourse/studentcourse", local::Answer::html("busy", 500));
    server().on(server().hosts().statistics(), "/study-data/index", local::Answer::html("<html>no token</html>"));
    Workspace ws;
    const fs::path functions = ws.dir / "functions";
    for (const char* p : {"chapter_tree.so", "study_statistics.so"})
        fs::copy_file(build_dir() / "plugins" / p, functions / p);

    const auto r = ws.run(signed_in + menu_number_of(functions, "chapter_tree.so") + "\n\n1\n" +
                          menu_number_of(functions, "study_statistics.so") + "\n\n1\n");
    EXPECT_THAT(r.out, HasSubstr("| ERROR | 读取《高等数学（上）》的章节失败: "));
    EXPECT_THAT(r.out, HasSubstr("| ERROR | 读取《高等数学（上）》的学习统计失败: "));
    EXPECT_THAT(r.out, Not(HasSubstr("功能调用失败")));
    EXPECT_EQ(count(r.out, "\n菜单\n"), 3u);
}

}  // namespace
}  // namespace coursekit
