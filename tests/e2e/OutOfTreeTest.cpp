// A plug-in built outside the tree, against the installed package, loads and runs.
#include "Workspace.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace coursekit {
namespace {
using namespace test;
using ::testing::HasSubstr;
namespace fs = std::filesystem;

RunResult cmake(const TempDir& dir, std::vector<std::string> args) {
    return run_program(COURSEKIT_CMAKE,
                       {.cwd = dir.path(), .limit = std::chrono::seconds(300), .args = std::move(args)});
}

TEST(OutOfTree, PluginBuiltWithFindPackageLoadsAndRuns) {
    install_test_accounts();
    TempDir scratch;
    const fs::path prefix = scratch / "prefix", build = scratch / "build";
    const auto installed = cmake(scratch, {"--install", build_dir().string(), "--prefix", prefix.string()});
    ASSERT_EQ(installed.exit_code, 0) << installed.out << installed.err;
    const auto configured =
        cmake(scratch, {"-S", (source_dir() / "examples" / "hello-plugin").string(), "-B", build.string(),
                        "-DCMAKE_PREFIX_PATH=" + prefix.string(), "-DCMAKE_CXX_COMPILER=" COURSEKIT_CXX_COMPILER});
    ASSERT_EQ(configured.exit_code, 0) << configured.out << configured.err;
    const auto built = cmake(scratch, {"--build", build.string()});
    ASSERT_EQ(built.exit_code, 0) << built.out << built.err;

    Workspace ws;
    fs::copy_file(build / "hello.so", ws.dir / "functions" / "hello.so");
    const auto r =
        run_program(prefix / "bin" / "coursekit",
                    {.cwd = ws.path(), .input = signed_in + "1\n\n", .env = {{"XDG_CONFIG_HOME", ws.xdg().string()}}});
    EXPECT_THAT(r.out, HasSubstr("菜单\n1.你好\n"));
    EXPECT_THAT(r.out, HasSubstr("| INFO | 你好，演示同学！您共有 4 门课程:\n"));
    EXPECT_THAT(r.out, HasSubstr("| INFO |   中国近现代史纲要 (未开放)\n"));
    EXPECT_THAT(r.out, HasSubstr("| INFO | config.yml 中有 3 个顶层设置项\n"));  // the program's tree, not a copy
}

}  // namespace
}  // namespace coursekit
