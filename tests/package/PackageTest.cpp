// The Debian packages as a user gets them (the program, the toolkit library, the development
// files): built by CPack, clean for lintian, unpacked into a scratch root and run from there
// against the local platform; and an install that uninstalls to nothing.
#include "e2e/Workspace.h"

#include <nlohmann/json.hpp>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>
#include <sstream>

namespace coursekit {
namespace {
using namespace test;
using ::testing::HasSubstr;
using ::testing::Not;
namespace fs = std::filesystem;

RunResult tool(const fs::path& program, const fs::path& cwd, std::vector<std::string> args) {
    return run_program(program, {.cwd = cwd, .limit = std::chrono::seconds(600), .args = std::move(args)});
}

constexpr const char* program_package = "coursekit";
constexpr const char* library_package = COURSEKIT_LIBRARY_PACKAGE;
constexpr const char* dev_package = "coursekit-dev";

// Builds the packages from this build folder into `out` and gives each file by package name.
std::map<std::string, fs::path> build_packages(const TempDir& out) {
    const auto r =
        tool(COURSEKIT_CPACK, out.path(),
             {"--config", (build_dir() / "CPackConfig.cmake").string(), "-G", "DEB", "-B", out.path().string()});
    EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
    std::map<std::string, fs::path> debs;
    for (const auto& e : fs::directory_iterator(out.path())) {
        const std::string name = e.path().filename().string();
        if (e.path().extension() == ".deb") debs[name.substr(0, name.find('_'))] = e.path();
    }
    EXPECT_EQ(debs.size(), 3u) << "cpack made other packages than the three:\n" << r.out << r.err;
    return debs;
}

// The paths a package holds, without "./" and a symbolic link's target.
std::set<std::string> contents(const fs::path& deb) {
    const auto r = tool("/usr/bin/dpkg-deb", deb.parent_path(), {"--contents", deb.string()});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    std::set<std::string> paths;
    std::istringstream lines(r.out);
    for (std::string line; std::getline(lines, line);) {
        auto at = line.find(" ./");
        if (at == std::string::npos) continue;
        std::string path = line.substr(at + 3);
        if (const auto link = path.find(" -> "); link != std::string::npos) path.resize(link);
        if (!path.empty() && path.back() != '/') paths.insert(path);
    }
    return paths;
}

std::string control_field(const fs::path& deb, const std::string& field) {
    return tool("/usr/bin/dpkg-deb", deb.parent_path(), {"--field", deb.string(), field}).out;
}

class Package : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        scratch_ = new TempDir;
        debs_ = build_packages(*scratch_);
        root_ = *scratch_ / "root";
        for (const auto& [name, deb] : debs_) {
            const auto r = tool("/usr/bin/dpkg", scratch_->path(), {"-x", deb.string(), root_.string()});
            EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
        }
    }
    static void TearDownTestSuite() {
        delete scratch_;
        scratch_ = nullptr;
    }
    void SetUp() override { ASSERT_EQ(debs_.size(), 3u); }

    static fs::path program() { return root_ / "usr" / "bin" / "coursekit"; }
    static fs::path samples() { return root_ / "usr" / "lib" / "coursekit" / "plugins"; }
    static const fs::path& deb(const std::string& package) { return debs_.at(package); }

    static TempDir* scratch_;
    static std::map<std::string, fs::path> debs_;
    static fs::path root_;
};
TempDir* Package::scratch_ = nullptr;
std::map<std::string, fs::path> Package::debs_;
fs::path Package::root_;

// No override either: the library, its development link and the program are where Debian wants them.
TEST_F(Package, LintianFindsNothing) {
    std::vector<std::string> args{"--fail-on", "warning"};
    for (const auto& [name, file] : debs_) args.push_back(file.string());
    const auto r = tool(COURSEKIT_LINTIAN, scratch_->path(), args);
    EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
    EXPECT_THAT(r.out, Not(HasSubstr("E: ")));
    EXPECT_THAT(r.out, Not(HasSubstr("W: ")));
    for (const auto& [name, file] : debs_)
        for (const auto& path : contents(file)) EXPECT_THAT(path, Not(HasSubstr("lintian/overrides"))) << name;
}

// The machine-readable copyright: the program's licence, and every library its binaries were
// built with, by version; in each package, as Debian asks, with the changelog.
TEST_F(Package, CopyrightNamesTheLicenceAndEachLibraryWithItsVersion) {
    for (const auto& [name, file] : debs_) {
        const auto held = contents(file);
        for (const char* document : {"copyright", "changelog.gz"})
            EXPECT_TRUE(held.contains("usr/share/doc/" + name + "/" + document)) << name << ": " << document;
    }
    const std::string copyright = read_file(root_ / "usr/share/doc" / library_package / "copyright");
    EXPECT_EQ(copyright, read_file(root_ / "usr/share/doc/coursekit/copyright"));
    EXPECT_EQ(copyright, read_file(root_ / "usr/share/doc/coursekit-dev/copyright"));
    EXPECT_THAT(copyright,
                ::testing::StartsWith("Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/\n"));
    EXPECT_THAT(copyright, HasSubstr("Files: *\nCopyright: 2026-2027 the coursekit authors\nLicense: Expat\n"));
    EXPECT_THAT(copyright, HasSubstr("\nLicense: Expat\n Permission is hereby granted"));
    for (const char* library : {"CLI11", "nlohmann_json", "pybind11", "libcurl", "libxml2", "yaml-cpp", "RE2",
                                "libsodium", "nettle", "libpsl", "brotli", "zlib", "libarchive", "Python"})
        EXPECT_THAT(copyright, ::testing::ContainsRegex(std::string(library) + "\\s+[0-9]+\\.?[0-9]")) << library;
    EXPECT_THAT(copyright, Not(::testing::ContainsRegex("@[A-Za-z_-]+@")));  // every value filled in
}

// Split as Debian splits a library: the SONAME'd library alone in libcoursekitN, the development
// link with the headers and the CMake package, and each file in one package only.
TEST_F(Package, EachPackageHoldsItsOwnPart) {
    const std::vector<std::pair<const char*, const char*>> files{
        {"usr/lib/" COURSEKIT_LIBRARY_SONAME, library_package},
        {"usr/lib/libcoursekit.so", dev_package},
        {"usr/include/coursekit/plugin.h", dev_package},
        {"usr/lib/cmake/coursekit/coursekitConfig.cmake", dev_package},
        {"usr/lib/cmake/coursekit/CoursekitPlugin.cmake", dev_package},
        {"usr/bin/coursekit", program_package},
        {"usr/lib/coursekit/libcoursekit-python.so", program_package},
        {"usr/lib/coursekit/plugins/course_list.so", program_package},
        {"usr/lib/coursekit/plugins/chapter_tree.so", program_package},
        {"usr/lib/coursekit/plugins/study_statistics.so", program_package},
        {"usr/lib/coursekit/plugins/course_list.py", program_package},
        {"usr/lib/coursekit/plugins/progress_overview.so", program_package},
        {"usr/lib/coursekit/plugins/progress_overview.py", program_package},
        {"usr/share/coursekit/config.example.yml", program_package},
        {"usr/share/coursekit/platform.example.yml", program_package},
        {"usr/share/coursekit/coursekit.pyi", program_package},
        {"usr/share/man/man1/coursekit.1.gz", program_package},
        {"usr/share/bash-completion/completions/coursekit", program_package},
        {"usr/share/zsh/vendor-completions/_coursekit", program_package},
        {"usr/share/fish/vendor_completions.d/coursekit.fish", program_package},
        {"usr/share/doc/coursekit/CHANGELOG.md", program_package},
        {"usr/share/doc/coursekit/examples/hello-plugin/CMakeLists.txt", program_package},
        {"usr/share/doc/coursekit/examples/hello-plugin/hello.cpp", program_package}};
    std::map<std::string, std::set<std::string>> held;
    for (const auto& [name, file] : debs_) held[name] = contents(file);
    for (const auto& [file, package] : files)
        for (const auto& [name, paths] : held)
            EXPECT_EQ(paths.contains(file), name == package) << file << " in " << name;
    const auto library_files = std::count_if(held[library_package].begin(), held[library_package].end(),
                                             [](const std::string& p) { return !p.starts_with("usr/share/doc/"); });
    EXPECT_EQ(library_files, 1) << "libcoursekitN holds the shared library alone";
    EXPECT_EQ(fs::read_symlink(root_ / "usr/lib/libcoursekit.so"), COURSEKIT_LIBRARY_SONAME);

    // The program and the development files need the library of their very build; its shlibs
    // file tells other packages' dpkg-shlibdeps the same, and ldconfig runs by trigger.
    const std::string version = control_field(deb(library_package), "Version");
    ASSERT_FALSE(version.empty());
    const std::string needs_library =
        std::string(library_package) + " (= " + version.substr(0, version.size() - 1) + ")";
    EXPECT_THAT(control_field(deb(program_package), "Depends"), HasSubstr(needs_library));
    EXPECT_THAT(control_field(deb(dev_package), "Depends"), HasSubstr(needs_library));
    EXPECT_THAT(control_field(deb(dev_package), "Depends"), HasSubstr("nlohmann-json3-dev"));
    const auto info = [&](const char* member) {
        return tool("/usr/bin/dpkg-deb", scratch_->path(), {"--info", deb(library_package).string(), member}).out;
    };
    EXPECT_EQ(info("shlibs"),
              "libcoursekit " + std::string(COURSEKIT_LIBRARY_SONAME).substr(16) + " " + needs_library + "\n");
    EXPECT_EQ(info("triggers"), "activate-noawait ldconfig\n");
}

TEST_F(Package, HoldsWhatUsersAndPluginAuthorsNeed) {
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

// The manual in the standard form: its sections in the usual order, read as such by man and
// lexgrog, the version and date in its footer, every command of the parser, the installed paths,
// and its Chinese neither justified nor hyphenated.
TEST_F(Package, TheManualHasTheStandardSectionsAndTheVersion) {
    const fs::path page = root_ / "usr/share/man/man1/coursekit.1.gz";
    const std::string source = tool("/usr/bin/zcat", scratch_->path(), {page.string()}).out;
    std::vector<std::string> sections;
    std::istringstream lines(source);
    for (std::string line; std::getline(lines, line);)
        if (line.starts_with(".SH ")) sections.push_back(line.substr(4));
    EXPECT_EQ(sections, (std::vector<std::string>{"NAME", "SYNOPSIS", "DESCRIPTION", "COMMANDS", "OPTIONS",
                                                  "EXIT STATUS", "ENVIRONMENT", "FILES", "EXAMPLES", "SEE ALSO"}));
    EXPECT_THAT(source, ::testing::ContainsRegex(
                            "^\\.TH COURSEKIT 1 \"[0-9]{4}-[0-9]{2}-[0-9]{2}\" \"coursekit " COURSEKIT_VERSION
                            "\" [^\n]*\n\\.ad l\n\\.nh\n"));

    const auto manual =
        run_program("/usr/bin/man", {.env = {{"MANWIDTH", "80"}}, .args = {"--warnings", "-l", page.string()}});
    EXPECT_EQ(manual.exit_code, 0);
    EXPECT_EQ(manual.err, "");  // no warning of groff's
    EXPECT_THAT(manual.out,
                ::testing::ContainsRegex("coursekit " COURSEKIT_VERSION " +[0-9-]{10} +COURSEKIT\\(1\\)\n$"));
    const auto words = run_program(program(), {.args = {"--completion-words"}});
    std::istringstream word_lines(words.out);
    for (std::string word; std::getline(word_lines, word);)
        if (!word.starts_with("-")) {
            EXPECT_THAT(manual.out, HasSubstr("coursekit " + word.substr(0, word.find('\t')) + " [")) << word;
        }
    for (const char* part : {"--forget", "--color=WHEN", "128+N", "NO_COLOR", "seal.key",
                             "/usr/share/coursekit/config.example.yml", "/usr/lib/coursekit/plugins/"})
        EXPECT_THAT(manual.out, HasSubstr(part));
    // every file SEE ALSO names is in the packages
    for (auto at = source.find("\n.SH SEE ALSO"); (at = source.find("\\fI/", at)) != std::string::npos;) {
        const auto end = source.find("\\fR", at);
        EXPECT_TRUE(fs::exists(root_ / source.substr(at + 4, end - at - 4))) << source.substr(at + 3, end - at - 3);
        at = end;
    }
    for (const char* elsewhere : {"build/", "make demo", "source tree", "RUNNING", "man coursekit"})
        EXPECT_THAT(manual.out, Not(HasSubstr(elsewhere)));

    const auto indexed = run_program("/usr/bin/lexgrog", {.args = {page.string()}});
    EXPECT_EQ(indexed.exit_code, 0) << indexed.err;
    EXPECT_THAT(indexed.out, HasSubstr(": \"coursekit - 在线课程平台单个学生账号的控制台程序\""));
}

// --version names the notices that the installed packages hold, wherever they were unpacked.
TEST_F(Package, VersionNamesTheInstalledCopyright) {
    const auto r = run_program(program(), {.args = {"--version"}});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    const fs::path copyright = root_ / "usr/share/doc/coursekit/copyright";
    EXPECT_TRUE(fs::is_regular_file(copyright));
    EXPECT_THAT(r.out, ::testing::EndsWith("所用各库的许可与声明见 " + copyright.string() + "\n"));
}

TEST_F(Package, UnpackedProgramRunsTheSamplesAgainstThePlatform) {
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
    const TempDir empty;
    const auto r = run_program(program(), {.cwd = empty.path()});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_THAT(r.err, HasSubstr("cp " + (root_ / "usr/share/coursekit/config.example.yml").string() +
                                 " config.yml（说明见 man coursekit）"));
}

// docs/plugins-cpp.md's steps on the example the package ships, against the package's headers and
// CMake package (unpacked here, so found through CMAKE_PREFIX_PATH), and the plug-in run.
TEST_F(Package, TheShippedExampleBuildsAsTheGuideSays) {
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

// The packages' life in a dpkg database of its own: installed, removed (with nothing kept, not
// even the state rc that a maintainer script would leave), installed twice, purged; what is left
// of the root is the database.
TEST_F(Package, InstallRemoveReinstallAndPurgeLeaveNothing) {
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
    std::vector<std::string> files, names;
    for (const auto& [name, file] : debs_) {
        names.push_back(name);
        files.push_back(file.string());
    }
    auto with = [](std::string action, const std::vector<std::string>& more) {
        std::vector<std::string> args{std::move(action)};
        args.insert(args.end(), more.begin(), more.end());
        return args;
    };
    auto state = [&] {  // each package's status, "" once dpkg knows nothing of it
        std::string states;
        for (const auto& name : names) {
            const auto r = tool("/usr/bin/dpkg-query", scratch_->path(),
                                {"--admindir=" + admin.string(), "-W", "-f=${db:Status-Abbrev}", name});
            states += name + ":" + (r.exit_code == 0 ? r.out : std::string()) + ";";
        }
        return states;
    };
    const std::string installed = "coursekit:ii ;coursekit-dev:ii ;" + std::string(library_package) + ":ii ;";
    const std::string unknown = "coursekit:;coursekit-dev:;" + std::string(library_package) + ":;";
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

    step(with("--install", files));
    EXPECT_EQ(state(), installed);
    EXPECT_TRUE(fs::exists(root / "usr/bin/coursekit"));
    EXPECT_TRUE(fs::exists(root / "usr/lib" / COURSEKIT_LIBRARY_SONAME));
    EXPECT_TRUE(fs::exists(root / "usr/include/coursekit/plugin.h"));
    for (const auto& name : names)
        for (const char* script : {"preinst", "postinst", "prerm", "postrm"})
            EXPECT_FALSE(fs::exists(admin / "info" / (name + "." + script))) << name << "." << script;
    step(with("--remove", names));
    EXPECT_EQ(state(), unknown);
    EXPECT_THAT(left(), ::testing::IsEmpty());
    step(with("--install", files));
    step(with("--install", files));
    EXPECT_EQ(state(), installed);
    step(with("--purge", names));
    EXPECT_EQ(state(), unknown);
    EXPECT_THAT(left(), ::testing::IsEmpty());
}

// Every file an install wrote, and every folder of coursekit's own, goes again.
TEST(Install, UninstallLeavesNothingBehind) {
    TempDir scratch;
    const fs::path prefix = scratch / "prefix";
    // Each component gives a manifest of its own, apart from other installs of this tree.
    const std::vector<std::string> components{"program", "library", "dev"};
    for (const auto& component : components) {
        const auto installed =
            tool(COURSEKIT_CMAKE, scratch.path(),
                 {"--install", build_dir().string(), "--component", component, "--prefix", prefix.string()});
        ASSERT_EQ(installed.exit_code, 0) << installed.out << installed.err;
    }
    ASSERT_TRUE(fs::exists(prefix / "bin" / "coursekit"));
    ASSERT_TRUE(fs::exists(prefix / "lib" / "coursekit" / "plugins" / "course_list.so"));
    ASSERT_TRUE(fs::exists(prefix / "lib" / "libcoursekit.so"));

    for (const auto& component : components) {
        const auto removed = tool(COURSEKIT_CMAKE, scratch.path(),
                                  {"-DMANIFEST=" + (build_dir() / ("install_manifest_" + component + ".txt")).string(),
                                   "-P", (source_dir() / "cmake" / "Uninstall.cmake").string()});
        ASSERT_EQ(removed.exit_code, 0) << removed.out << removed.err;
    }
    std::vector<std::string> left;
    for (const auto& e : fs::recursive_directory_iterator(prefix))
        if (!e.is_directory() || e.path().filename() == "coursekit") left.push_back(e.path().string());
    EXPECT_THAT(left, ::testing::IsEmpty());
}

}  // namespace
}  // namespace coursekit
