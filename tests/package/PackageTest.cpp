// The Debian package as a user gets it: built by CPack, clean for lintian, unpacked into a scratch
// root and run from there against the local platform; and an install that uninstalls to nothing.
#include "e2e/Workspace.h"

#include <nlohmann/json.hpp>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>

namespace coursekit {
namespace {
using namespace test;
using ::testing::HasSubstr;
using ::testing::Not;
namespace fs = std::filesystem;

RunResult tool(const fs::path& program, const fs::path& cwd, std::vector<std::string> args) {
    return run_program(program, {.cwd = cwd, .limit = std::chrono::seconds(600), .args = std::move(args)});
}

// Builds the package from this build folder into `out` and gives its file.
fs::path build_package(const TempDir& out) {
    const auto r =
        tool(COURSEKIT_CPACK, out.path(),
             {"--config", (build_dir() / "CPackConfig.cmake").string(), "-G", "DEB", "-B", out.path().string()});
    EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
    for (const auto& e : fs::directory_iterator(out.path()))
        if (e.path().extension() == ".deb") return e.path();
    ADD_FAILURE() << "cpack made no .deb:\n" << r.out << r.err;
    return {};
}

class Package : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        scratch_ = new TempDir;
        deb_ = build_package(*scratch_);
        root_ = *scratch_ / "root";
        if (!deb_.empty()) {
            const auto r = tool("/usr/bin/dpkg", scratch_->path(), {"-x", deb_.string(), root_.string()});
            EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
        }
    }
    static void TearDownTestSuite() {
        delete scratch_;
        scratch_ = nullptr;
    }

    static fs::path program() { return root_ / "usr" / "bin" / "coursekit"; }
    static fs::path samples() { return root_ / "usr" / "lib" / "coursekit" / "plugins"; }

    static TempDir* scratch_;
    static fs::path deb_;
    static fs::path root_;
};
TempDir* Package::scratch_ = nullptr;
fs::path Package::deb_;
fs::path Package::root_;

TEST_F(Package, LintianFindsNothing) {
    ASSERT_FALSE(deb_.empty());
    const auto r = tool(COURSEKIT_LINTIAN, scratch_->path(), {"--fail-on", "warning", deb_.string()});
    EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
    EXPECT_THAT(r.out, Not(HasSubstr("E: ")));
    EXPECT_THAT(r.out, Not(HasSubstr("W: ")));
}

// The machine-readable copyright: the program's licence, and every library its binaries were
// built with, by version.
TEST_F(Package, CopyrightNamesTheLicenceAndEachLibraryWithItsVersion) {
    ASSERT_FALSE(deb_.empty());
    const std::string copyright = read_file(root_ / "usr/share/doc/coursekit/copyright");
    EXPECT_THAT(copyright,
                ::testing::StartsWith("Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/\n"));
    EXPECT_THAT(copyright, HasSubstr("Files: *\nCopyright: 2026-2027 the coursekit authors\nLicense: Expat\n"));
    EXPECT_THAT(copyright, HasSubstr("\nLicense: Expat\n Permission is hereby granted"));
    for (const char* library : {"CLI11", "nlohmann_json", "pybind11", "libcurl", "libxml2", "yaml-cpp", "RE2",
                                "libsodium", "nettle", "libpsl", "brotli", "zlib", "Python"})
        EXPECT_THAT(copyright, ::testing::ContainsRegex(std::string(library) + "\\s+[0-9]+\\.?[0-9]")) << library;
    EXPECT_THAT(copyright, Not(::testing::ContainsRegex("@[A-Za-z_-]+@")));  // every value filled in
}

TEST_F(Package, HoldsWhatUsersAndPluginAuthorsNeed) {
    ASSERT_FALSE(deb_.empty());
    for (const char* file : {"usr/bin/coursekit",
                             "usr/lib/" COURSEKIT_LIBRARY_SONAME,
                             "usr/lib/coursekit/libcoursekit-python.so",
                             "usr/include/coursekit/plugin.h",
                             "usr/lib/cmake/coursekit/coursekitConfig.cmake",
                             "usr/lib/cmake/coursekit/CoursekitPlugin.cmake",
                             "usr/lib/coursekit/plugins/course_list.so",
                             "usr/lib/coursekit/plugins/chapter_tree.so",
                             "usr/lib/coursekit/plugins/study_statistics.so",
                             "usr/lib/coursekit/plugins/course_list.py",
                             "usr/lib/coursekit/plugins/progress_overview.so",
                             "usr/lib/coursekit/plugins/progress_overview.py",
                             "usr/share/coursekit/config.example.yml",
                             "usr/share/coursekit/platform.example.yml",
                             "usr/share/coursekit/coursekit.pyi",
                             "usr/share/man/man1/coursekit.1.gz",
                             "usr/share/bash-completion/completions/coursekit",
                             "usr/share/doc/coursekit/copyright",
                             "usr/share/doc/coursekit/changelog.gz",
                             "usr/share/doc/coursekit/CHANGELOG.md",
                             "usr/share/doc/coursekit/examples/hello-plugin/CMakeLists.txt",
                             "usr/share/doc/coursekit/examples/hello-plugin/hello.cpp"})
        EXPECT_TRUE(fs::exists(root_ / file)) << file;
    // The README links the guides and references of docs/ by relative paths.
    for (const char* document : {"README.md", "docs/plugins-cpp.md", "docs/plugins-python.md", "docs/settings.md"})
        EXPECT_TRUE(fs::exists(root_ / "usr/share/doc/coursekit" / document)) << document;

    // Found by the system's search path once installed; relocatable through $ORIGIN when unpacked.
    const auto dynamic = tool(COURSEKIT_READELF, scratch_->path(), {"-d", program().string()});
    EXPECT_THAT(dynamic.out, HasSubstr("[$ORIGIN/../lib]"));
    const auto library =
        tool(COURSEKIT_READELF, scratch_->path(), {"-d", (root_ / "usr/lib" / COURSEKIT_LIBRARY_SONAME).string()});
    EXPECT_THAT(library.out, HasSubstr("Library soname: [" COURSEKIT_LIBRARY_SONAME "]"));
}

// The manual is the program's help with the sections of docs/usage.md after it, written for the
// installed program, and its Chinese neither justified nor hyphenated.
TEST_F(Package, TheManualFitsTheInstalledProgram) {
    ASSERT_FALSE(deb_.empty());
    const fs::path page = root_ / "usr/share/man/man1/coursekit.1.gz";
    const auto manual = run_program("/usr/bin/man", {.env = {{"MANWIDTH", "80"}}, .args = {"-l", page.string()}});
    for (const char* part :
         {"用法: coursekit [选项] [命令]", "--forget", "RUNNING", "UNATTENDED RUNS", "CONNECTING TO THE REAL PLATFORM",
          "cp /usr/share/coursekit/config.example.yml config.yml", "/usr/share/doc/coursekit/examples/hello-plugin/"})
        EXPECT_THAT(manual.out, HasSubstr(part));
    for (const char* source_tree : {"build/", "make demo", "make build", "source tree", "prints:"})
        EXPECT_THAT(manual.out, Not(HasSubstr(source_tree)));
    const auto source = tool("/usr/bin/zcat", scratch_->path(), {page.string()});
    EXPECT_THAT(source.out, ::testing::ContainsRegex("\n\\.TH [^\n]*\n\\.ad l\n\\.nh\n"));
}

TEST_F(Package, UnpackedProgramRunsTheSamplesAgainstThePlatform) {
    ASSERT_FALSE(deb_.empty());
    install_test_accounts();
    Workspace ws(read_file(root_ / "usr/share/coursekit/config.example.yml"));
    const fs::path functions = ws.dir / "functions";
    for (const char* sample : {"course_list.so", "course_list.py"})
        fs::copy_file(samples() / sample, functions / sample);

    const auto r = run_program(program(), {.cwd = ws.path(),
                                           .input = signed_in + menu_number_of(functions, "course_list.so") + "\n\n" +
                                                    menu_number_of(functions, "course_list.py") + "\n\n",
                                           .env = {{"XDG_CONFIG_HOME", ws.xdg().string()}}});
    EXPECT_THAT(r.out, HasSubstr("恭喜你 演示同学,登录成功"));
    EXPECT_THAT(r.out, HasSubstr("功能名称: 📚 课程列表"));
    EXPECT_THAT(r.out, HasSubstr("功能名称: 🐍 课程列表 (Python)"));  // the module from usr/lib/coursekit/
    EXPECT_EQ(count(r.out, "| SUCCESS | 共 4 门课程，其中 3 门开放"), 2u) << r.out << r.err;
}

TEST_F(Package, UnpackedProgramRunsAPlugInUnattended) {
    ASSERT_FALSE(deb_.empty());
    install_test_accounts();
    Workspace ws;
    std::string config = ws.config();
    config.replace(config.find("cookie: \"\""), 10, "cookie: " + ws.seal(session_cookie(demo_account)));
    write_file(ws.dir / "config.yml", config);
    fs::copy_file(samples() / "course_list.so", ws.dir / "functions" / "course_list.so");
    TempDir elsewhere;

    const auto r = run_program(program(), {.cwd = elsewhere.path(),
                                           .env = {{"XDG_CONFIG_HOME", ws.xdg().string()}},
                                           .args = {"-C", ws.path().string(), "run", "--json", "course_list"}});
    ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
    EXPECT_EQ(nlohmann::json::parse(r.out)["count"], 4);
    EXPECT_THAT(r.err, Not(HasSubstr("| SUCCESS | 设置已保存到 ")));  // the user log quiet when all went well
    EXPECT_THAT(ws.config(), Not(HasSubstr("# coursekit 的设置")));   // and saved: rewritten
}

// Started where there is no config.yml yet, the installed program names the installed example and
// its manual.
TEST_F(Package, TheFirstStartNamesTheInstalledExampleAndTheManual) {
    ASSERT_FALSE(deb_.empty());
    const TempDir empty;
    const auto r = run_program(program(), {.cwd = empty.path()});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_THAT(r.err, HasSubstr("cp " + (root_ / "usr/share/coursekit/config.example.yml").string() +
                                 " config.yml（说明见 man coursekit）"));
}

// docs/plugins-cpp.md's steps on the example the package ships, against the package's headers and
// CMake package (unpacked here, so found through CMAKE_PREFIX_PATH), and the plug-in run.
TEST_F(Package, TheShippedExampleBuildsAsTheGuideSays) {
    ASSERT_FALSE(deb_.empty());
    install_test_accounts();
    const fs::path example = *scratch_ / "hello-plugin";
    fs::copy(root_ / "usr/share/doc/coursekit/examples/hello-plugin", example, fs::copy_options::recursive);
    const auto configured =
        tool(COURSEKIT_CMAKE, example, {"-S", ".", "-B", "build", "-DCMAKE_PREFIX_PATH=" + (root_ / "usr").string()});
    ASSERT_EQ(configured.exit_code, 0) << configured.out << configured.err;
    const auto built = tool(COURSEKIT_CMAKE, example, {"--build", "build"});
    ASSERT_EQ(built.exit_code, 0) << built.out << built.err;

    Workspace ws;
    fs::copy_file(example / "build/hello.so", ws.dir / "functions/hello.so");
    const auto r = run_program(
        program(), {.cwd = ws.path(), .input = signed_in + "1\n\n", .env = {{"XDG_CONFIG_HOME", ws.xdg().string()}}});
    EXPECT_THAT(r.out, HasSubstr("菜单\n1.你好\n"));
    EXPECT_THAT(r.out, HasSubstr("| INFO | 你好，演示同学！您共有 4 门课程:\n")) << r.out << r.err;
}

// The package's life in a dpkg database of its own: installed, removed (with nothing kept, not
// even the state rc that a maintainer script would leave), installed twice, purged; what is left
// of the root is the database.
TEST_F(Package, InstallRemoveReinstallAndPurgeLeaveNothing) {
    ASSERT_FALSE(deb_.empty());
    const fs::path root = *scratch_ / "dpkg-root";
    const fs::path admin = root / "var/lib/dpkg";
    fs::create_directories(admin / "info");
    fs::create_directories(admin / "updates");
    write_file(admin / "status", "");
    const std::vector<std::string> dpkg{"--root=" + root.string(), "--admindir=" + admin.string(),
                                        "--log=" + (*scratch_ / "dpkg.log").string(), "--force-not-root",
                                        "--force-depends"};  // the libraries are not in this database
    auto step = [&](std::vector<std::string> args) {
        args.insert(args.begin(), dpkg.begin(), dpkg.end());
        const auto r = tool("/usr/bin/dpkg", scratch_->path(), args);
        EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
    };
    auto state = [&] {  // "" once dpkg knows nothing of the package
        const auto r = tool("/usr/bin/dpkg-query", scratch_->path(),
                            {"--admindir=" + admin.string(), "-W", "-f=${db:Status-Abbrev}", "coursekit"});
        return r.exit_code == 0 ? r.out : std::string();
    };
    auto left = [&] {
        std::vector<std::string> files;
        for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
            if (it->path() == admin)
                it.disable_recursion_pending();
            else if (!it->is_directory())
                files.push_back(it->path().string());
        }
        return files;
    };

    step({"--install", deb_.string()});
    EXPECT_EQ(state(), "ii ");
    EXPECT_TRUE(fs::exists(root / "usr/bin/coursekit"));
    for (const char* script : {"preinst", "postinst", "prerm", "postrm"})
        EXPECT_FALSE(fs::exists(admin / "info" / (std::string("coursekit.") + script))) << script;
    step({"--remove", "coursekit"});
    EXPECT_EQ(state(), "");
    EXPECT_THAT(left(), ::testing::IsEmpty());
    step({"--install", deb_.string()});
    step({"--install", deb_.string()});
    EXPECT_EQ(state(), "ii ");
    step({"--purge", "coursekit"});
    EXPECT_EQ(state(), "");
    EXPECT_THAT(left(), ::testing::IsEmpty());
}

// Every file an install wrote, and every folder of coursekit's own, goes again.
TEST(Install, UninstallLeavesNothingBehind) {
    TempDir scratch;
    const fs::path prefix = scratch / "prefix";
    // A component of its own gives a manifest of its own, apart from other installs of this tree.
    const auto installed =
        tool(COURSEKIT_CMAKE, scratch.path(),
             {"--install", build_dir().string(), "--component", "Unspecified", "--prefix", prefix.string()});
    ASSERT_EQ(installed.exit_code, 0) << installed.out << installed.err;
    ASSERT_TRUE(fs::exists(prefix / "bin" / "coursekit"));
    ASSERT_TRUE(fs::exists(prefix / "lib" / "coursekit" / "plugins" / "course_list.so"));

    const auto removed = tool(COURSEKIT_CMAKE, scratch.path(),
                              {"-DMANIFEST=" + (build_dir() / "install_manifest_Unspecified.txt").string(), "-P",
                               (source_dir() / "cmake" / "Uninstall.cmake").string()});
    ASSERT_EQ(removed.exit_code, 0) << removed.out << removed.err;
    std::vector<std::string> left;
    for (const auto& e : fs::recursive_directory_iterator(prefix))
        if (!e.is_directory() || e.path().filename() == "coursekit") left.push_back(e.path().string());
    EXPECT_THAT(left, ::testing::IsEmpty());
}

}  // namespace
}  // namespace coursekit
