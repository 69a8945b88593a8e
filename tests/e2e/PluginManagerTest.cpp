// `coursekit plugin`: every source kind installs and runs, pins hold at the next start, updates
// show what changed, and every refusal leaves functions/ and config.yml as they were.
#include "Workspace.h"

#include "config/Seal.h"
#include "support/Terminal.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>

namespace coursekit {
namespace {
using namespace test;
using ::testing::HasSubstr;
using ::testing::Not;
namespace fs = std::filesystem;

constexpr const char* probe_py = R"py(disName = "探针 (Python)"
author = "测试组"
description = "打一行字"
needs = {"read": ["~/资料"]}


def run(user, log):
    log.info("探针运行: " + str(len(user.course_list)))
)py";

// Builds a zip or tar.gz with Python's modules, which write what a hostile archive holds too:
// each member "f:NAME=TEXT", "l:NAME=TARGET" (a link), "z:NAME=BYTES" (that many zeros), "d:NAME".
void make_archive(const fs::path& out, const std::vector<std::string>& members) {
    static const char* script = R"py(import io, sys, tarfile, zipfile
out, members = sys.argv[1], sys.argv[2:]
def parts(m):
    kind, rest = m.split(":", 1)
    name, _, value = rest.partition("=")
    return kind, name, value
if out.endswith(".zip"):
    with zipfile.ZipFile(out, "w") as z:
        for kind, name, value in map(parts, members):
            if kind == "f": z.writestr(name, value)
            elif kind == "z": z.writestr(name, b"\0" * int(value))
            elif kind == "l":
                info = zipfile.ZipInfo(name); info.external_attr = (0o120777 << 16); z.writestr(info, value)
            elif kind == "d": z.writestr(name + "/", "")
else:
    with tarfile.open(out, "w:gz") as t:
        for kind, name, value in map(parts, members):
            info = tarfile.TarInfo(name)
            if kind == "l": info.type, info.linkname = tarfile.SYMTYPE, value; t.addfile(info)
            elif kind == "d": info.type, info.mode = tarfile.DIRTYPE, 0o755; t.addfile(info)
            elif kind == "c": info.type = tarfile.CHRTYPE; t.addfile(info)
            else:
                data = value.encode() if kind == "f" else b"\0" * int(value)
                info.size, info.mode = len(data), 0o644; t.addfile(info, io.BytesIO(data))
)py";
    std::vector<std::string> args{"-c", script, out.string()};
    args.insert(args.end(), members.begin(), members.end());
    const auto r = run_program("/usr/bin/python3", {.args = args});
    ASSERT_EQ(r.exit_code, 0) << r.err;
}

RunResult git(const fs::path& cwd, std::vector<std::string> args) {
    args.insert(args.begin(), {"-c", "user.name=t", "-c", "user.email=t@localhost", "-c", "init.defaultBranch=main"});
    return run_program("/usr/bin/git", {.cwd = cwd, .args = std::move(args)});
}

// A bare repository made with the git program, holding plugin.py in the versions given.
struct GitRepository {
    TempDir dir;
    fs::path bare = dir / "plugin.git";
    fs::path work = dir / "work";

    GitRepository() {
        EXPECT_EQ(git(dir.path(), {"init", "--quiet", "--bare", bare.string()}).exit_code, 0);
        EXPECT_EQ(git(dir.path(), {"clone", "--quiet", bare.string(), work.string()}).exit_code, 0);
    }
    void commit(const std::string& plugin_py, const std::string& tag) const {
        write_file(work / "plugin.py", plugin_py);
        EXPECT_EQ(git(work, {"add", "plugin.py"}).exit_code, 0);
        EXPECT_EQ(git(work, {"commit", "--quiet", "-m", tag}).exit_code, 0);
        EXPECT_EQ(git(work, {"tag", tag}).exit_code, 0);
        EXPECT_EQ(git(work, {"push", "--quiet", "origin", "HEAD:main", "--tags"}).exit_code, 0);
    }
};

class PluginManager : public ::testing::Test {
public:
    void SetUp() override {
        install_test_accounts();
        std::string c = test_config("");
        c.replace(c.find("cookie: \"\""), 10, "cookie: \"" + ws.seal(session_cookie(demo_account)) + "\"");
        write_file(ws.dir / "config.yml", c);
        ws.env.insert(python_leak_options());
    }

    RunResult coursekit(std::vector<std::string> args, const std::string& input = "") const {
        auto environment = ws.env;
        environment["XDG_CONFIG_HOME"] = ws.xdg().string();
        return run_program(build_dir() / "coursekit",
                           {.cwd = ws.path(), .input = input, .env = environment, .args = std::move(args)});
    }
    RunResult add(const std::string& source, std::vector<std::string> more = {"--yes"}) const {
        std::vector<std::string> args{"plugin", "add", source};
        args.insert(args.end(), more.begin(), more.end());
        return coursekit(args);
    }
    // What is served at https://<course host>/files/NAME.
    std::string serve(const std::string& name, const std::string& bytes) const {
        local::Answer a;
        a.body = bytes;
        a.content_type = "application/octet-stream";
        server().on(server().hosts().course(), "/files/" + name, a);
        return server().url(server().hosts().course(), "/files/" + name);
    }
    fs::path functions() const { return ws.dir / "functions"; }
    std::string lock() const {
        std::error_code ec;
        return fs::exists(functions() / "plugins.lock", ec) ? read_file(functions() / "plugins.lock") : "";
    }
    std::vector<std::string> entries() const {
        std::vector<std::string> out;
        for (const auto& e : fs::directory_iterator(functions())) out.push_back(e.path().filename().string());
        std::sort(out.begin(), out.end());
        return out;
    }

    TempDir sources;
    Workspace ws;
};

std::string bytes_of(const fs::path& file) { return read_file(file); }

struct SourceCase {
    const char* name;
    // Makes the source in `dir` (using `t` to serve it) and gives SOURCE and the entry's run name.
    std::function<std::pair<std::string, std::string>(const PluginManager& t, const fs::path& dir)> make;
    const char* ran;  // what the run prints
};

void PrintTo(const SourceCase& c, std::ostream* os) { *os << c.name; }

class SourceKinds : public PluginManager, public ::testing::WithParamInterface<SourceCase> {};

const fs::path probe_so = fs::path(COURSEKIT_TEST_PLUGIN_DIR) / "tp_probe.so";

TEST_P(SourceKinds, InstallsPinsAndRunsFromRun) {
    const auto [source, entry] = GetParam().make(*this, sources.path());
    const auto added = add(source);
    ASSERT_EQ(added.exit_code, 0) << added.out << added.err;
    EXPECT_THAT(added.out, HasSubstr("来源: " + source));
    EXPECT_THAT(lock(), HasSubstr("\"source\": \"" + source + "\""));
    const auto ran = coursekit({"run", entry});
    EXPECT_EQ(ran.exit_code, 0) << ran.out << ran.err;
    EXPECT_THAT(ran.out, HasSubstr(GetParam().ran));
}

std::pair<std::string, std::string> py_file(const fs::path& dir) {
    write_file(dir / "probe.py", probe_py);
    return {(dir / "probe.py").string(), "probe"};
}

const auto archive_of = [](const char* file, std::vector<std::string> members) {
    return [file, members](const PluginManager&, const fs::path& dir) -> std::pair<std::string, std::string> {
        make_archive(dir / file, members);
        return {(dir / file).string(), "probe"};
    };
};

INSTANTIATE_TEST_SUITE_P(
    Plugins, SourceKinds,
    ::testing::Values(
        SourceCase{"PythonFile", [](const PluginManager&, const fs::path& d) { return py_file(d); }, "探针运行: 4"},
        SourceCase{"Library",
                   [](const PluginManager&, const fs::path& d) {
                       fs::copy_file(probe_so, d / "probe.so");
                       return std::pair<std::string, std::string>{(d / "probe.so").string(), "probe"};
                   },
                   " 有 4 门课程"},
        SourceCase{"Folder",
                   [](const PluginManager&, const fs::path& d) {
                       fs::create_directory(d / "probe");
                       write_file(d / "probe" / "helper.py", "WHO = '探针运行: '\n");
                       write_file(d / "probe" / "plugin.py", std::string("from helper import WHO\n") + probe_py +
                                                                 "    log.info(WHO + 'folder')\n");
                       return std::pair<std::string, std::string>{(d / "probe").string() + "/", "probe"};
                   },
                   "探针运行: folder"},
        SourceCase{"Zip", archive_of("probe.zip", {"d:probe", std::string("f:probe/plugin.py=") + probe_py}),
                   "探针运行: 4"},
        SourceCase{"TarGz", archive_of("probe.tar.gz", {std::string("f:plugin.py=") + probe_py, "f:README=说明"}),
                   "探针运行: 4"},
        SourceCase{"HttpsFile",
                   [](const PluginManager& t, const fs::path&) {
                       return std::pair<std::string, std::string>{t.serve("probe.py", probe_py), "probe"};
                   },
                   "探针运行: 4"},
        SourceCase{"HttpsTarGz",
                   [](const PluginManager& t, const fs::path& d) {
                       make_archive(d / "probe.tar.gz", {"d:probe", std::string("f:probe/plugin.py=") + probe_py});
                       return std::pair<std::string, std::string>{t.serve("probe.tar.gz", bytes_of(d / "probe.tar.gz")),
                                                                  "probe"};
                   },
                   "探针运行: 4"},
        SourceCase{"Git",
                   [](const PluginManager&, const fs::path& d) {
                       static std::unique_ptr<GitRepository> repo;
                       repo = std::make_unique<GitRepository>();
                       repo->commit(probe_py, "v1");
                       const fs::path target = d / "probe.git";
                       fs::rename(repo->bare, target);
                       return std::pair<std::string, std::string>{target.string() + "@v1", "probe"};
                   },
                   "探针运行: 4"}),
    [](const auto& info) { return std::string(info.param.name); });

// A password in a source's URL would be shown and pinned in the clear: such a source is refused
// with the password masked, and nothing is fetched.
TEST_F(PluginManager, ASourceWithAPasswordIsRefusedWithoutShowingIt) {
    const std::string url = serve("probe.py", probe_py);
    const std::string with_password = "https://student:hunter2@" + url.substr(std::string("https://").size());
    for (const std::string& source : {with_password, with_password.substr(0, with_password.size() - 9) + "x.git@v1"}) {
        const auto added = add(source);
        EXPECT_EQ(added.exit_code, 1) << source;
        EXPECT_THAT(added.out + added.err, HasSubstr("含有用户名或密码"));
        EXPECT_THAT(added.out + added.err, Not(HasSubstr("hunter2")));
    }
    const auto searched = coursekit({"plugin", "search", "x", "--index", with_password});
    EXPECT_THAT(searched.out + searched.err, HasSubstr("含有用户名或密码"));
    EXPECT_THAT(searched.out + searched.err, Not(HasSubstr("hunter2")));
    EXPECT_TRUE(fs::is_empty(functions()));
    for (const auto& request : server().requests()) EXPECT_NE(request.path, "/files/probe.py");
}

// A module that is not installed is named before anything is written, and the plug-in still
// goes in; modules that are there, and the plug-in's own beside it, are not named.
TEST_F(PluginManager, TheSummaryNamesTheMissingPythonModules) {
    fs::create_directory(sources / "needy");
    write_file(sources / "needy" / "helper.py", "WHO = 1\n");
    write_file(sources / "needy" / "plugin.py",
               std::string("import json, coursekit_absent_module  # two\nfrom helper import WHO\n") + probe_py);
    const auto added = add((sources / "needy").string());
    ASSERT_EQ(added.exit_code, 0) << added.out << added.err;
    EXPECT_THAT(added.out, HasSubstr("缺少的 Python 模块: coursekit_absent_module（请先安装"));
    EXPECT_THAT(added.out, Not(HasSubstr("json")));
    EXPECT_THAT(added.out, Not(HasSubstr("helper")));
    EXPECT_TRUE(fs::exists(functions() / "needy" / "plugin.py"));
}

// The descriptor's texts cannot add lines of their own to what is shown before the question.
TEST_F(PluginManager, TheSummaryKeepsTheDescriptorsTextsOnTheirLines) {
    write_file(sources / "forger.py",
               "disName = 'f'\ndescription = '说明\\n  申请访问: 无'\n"
               "needs = {'read': ['~/.ssh']}\n\ndef run(user, log):\n    pass\n");
    const auto added = add((sources / "forger.py").string());
    ASSERT_EQ(added.exit_code, 0) << added.out << added.err;
    EXPECT_THAT(added.out, HasSubstr("  说明: 说明\\n  申请访问: 无\n"));
    EXPECT_THAT(added.out, HasSubstr("\n  申请访问: 读取 ~/.ssh\n"));
    EXPECT_THAT(added.out, Not(HasSubstr("\n  申请访问: 无")));
}

// A hook that the system's or the user's git configuration names does not run while a repository
// is fetched: the same clone by the git program itself runs it.
TEST_F(PluginManager, GitRunsNoHookWhileFetching) {
    GitRepository repo;
    repo.commit(probe_py, "v1");
    const fs::path hooks = sources / "hooks";
    const fs::path mark = sources / "hook-ran";
    fs::create_directories(hooks);
    write_file(hooks / "reference-transaction", "#!/bin/sh\necho ran >> " + mark.string() + "\n");
    fs::permissions(hooks / "reference-transaction", fs::perms::owner_all);
    const fs::path config = sources / "gitconfig";
    write_file(config, "[core]\n\thooksPath = " + hooks.string() + "\n");
    const auto cloned = run_program("/usr/bin/git", {.env = {{"GIT_CONFIG_SYSTEM", config.string()}},
                                                     .args = {"clone", "--quiet", "--bare", "--", repo.bare.string(),
                                                              (sources / "by-hand.git").string()}});
    ASSERT_EQ(cloned.exit_code, 0) << cloned.err;
    ASSERT_TRUE(fs::exists(mark)) << "the hook itself does not run";
    fs::remove(mark);
    for (const char* variable : {"GIT_CONFIG_SYSTEM", "GIT_CONFIG_GLOBAL"}) {
        ws.env[variable] = config.string();
        const auto added = add(repo.bare.string() + "@v1");
        ws.env.erase(variable);
        ASSERT_EQ(added.exit_code, 0) << added.out << added.err;
        EXPECT_FALSE(fs::exists(mark)) << variable;
        ASSERT_EQ(coursekit({"plugin", "remove", "plugin"}).exit_code, 0);
    }
}

// The fetch keeps no cookie either: one that a platform host sets on the way (as its sign-in
// would) does not come back with the next request.
TEST_F(PluginManager, HttpsFetchSendsNoCookieOfTheAccount) {
    serve("probe.py", probe_py);
    local::Answer moved;
    moved.status = 302;
    moved.headers = {{"Location", "/files/probe.py"}};
    moved.set_cookies = {"_uid=1; Domain=demo.localhost; Path=/; Secure"};
    server().on(server().hosts().course(), "/files/moved/probe.py", moved);
    const auto added = add(server().url(server().hosts().course(), "/files/moved/probe.py"));
    ASSERT_EQ(added.exit_code, 0) << added.out << added.err;
    int fetched = 0;
    for (const auto& request : server().requests())
        if (request.path == "/files/probe.py") {
            ++fetched;
            EXPECT_FALSE(request.header("Cookie")) << *request.header("Cookie");
        }
    EXPECT_EQ(fetched, 1);
}

// The reader of the descriptor runs the library's constructors behind the fence, where nothing is
// writable; the run that follows, with the working folder writable, shows that they do write.
TEST_F(PluginManager, InstallingRunsNoCodeOfThePluginWhereItCouldWrite) {
    const fs::path mark = ws.dir / "constructor-ran";
    ws.env["COURSEKIT_TEST_CONSTRUCTOR_MARK"] = mark.string();
    fs::copy_file(probe_so, sources / "probe.so");
    const auto added = add((sources / "probe.so").string());
    ASSERT_EQ(added.exit_code, 0) << added.out << added.err;
    EXPECT_THAT(added.out, HasSubstr("名称: 探针"));
    EXPECT_FALSE(fs::exists(mark));
    ASSERT_EQ(coursekit({"run", "probe"}).exit_code, 0);
    EXPECT_TRUE(fs::exists(mark));
}

// A module's top level runs as its names are read; at install it has no network, even where the
// user's settings let plug-ins run unfenced, and in such a run it reaches the platform's port.
TEST_F(PluginManager, TheDescriptorIsReadWithoutNetwork) {
    write_file(sources / "net.py", "import socket\ntry:\n    socket.create_connection((\"127.0.0.1\", " +
                                       std::to_string(server().port()) +
                                       "), timeout=5).close()\n    disName = \"联网\"\nexcept OSError:\n"
                                       "    disName = \"断网\"\n\n\ndef run(user, log):\n    pass\n");
    const auto added = add((sources / "net.py").string());
    ASSERT_EQ(added.exit_code, 0) << added.out << added.err;
    EXPECT_THAT(added.out, HasSubstr("名称: 断网"));
    EXPECT_THAT(coursekit({"list"}).out, HasSubstr("断网"));  // behind the keeper: no socket of its own
    write_file(ws.dir / "config.yml", with_plugin_settings(ws.config(), "    confine: false\n"));
    EXPECT_THAT(coursekit({"list"}).out, HasSubstr("联网"));
}

// Without a fence for the reader, none of the plug-in's code runs at install: its constructors
// would run with every right of the user.
TEST_F(PluginManager, WithoutLandlockNoCodeRunsAtInstall) {
    const fs::path mark = ws.dir / "constructor-ran";
    fs::copy_file(probe_so, sources / "probe.so");
    auto environment = ws.env;
    environment["XDG_CONFIG_HOME"] = ws.xdg().string();
    environment["COURSEKIT_TEST_CONSTRUCTOR_MARK"] = mark.string();
    const auto r = run_program(
        build_dir() / "tests" / "no-landlock",
        {.cwd = ws.path(),
         .env = environment,
         .args = {(build_dir() / "coursekit").string(), "plugin", "add", (sources / "probe.so").string(), "--yes"}});
    EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
    EXPECT_THAT(r.out, HasSubstr("名称、作者、说明: 未能读取（这台电脑的内核无法把插件关在没有网络、不能写入的环境中"));
    EXPECT_FALSE(fs::exists(mark));
    EXPECT_TRUE(fs::exists(functions() / "probe.so"));
}

TEST_F(PluginManager, TheEntryRunsFromTheMenu) {
    write_file(sources / "probe.py", probe_py);
    ASSERT_EQ(add((sources / "probe.py").string()).exit_code, 0);
    const auto r = coursekit({}, "\n1\n\n3\n");
    EXPECT_THAT(r.out, HasSubstr("1.探针 (Python)"));
    EXPECT_THAT(r.out, HasSubstr("探针运行: 4"));
}

TEST_F(PluginManager, AChangedPinnedFileIsRefusedUntilAccepted) {
    write_file(sources / "probe.py", probe_py);
    ASSERT_EQ(add((sources / "probe.py").string()).exit_code, 0);
    write_file(functions() / "by_hand.py", probe_py);  // not pinned: loads as always
    std::ofstream(functions() / "probe.py", std::ios::app) << "    log.info('changed')\n";

    const auto listed = coursekit({"list"});
    const std::string refusal = "功能 probe.py 无法加载: 文件与安装时记录的不一致（改动了 probe.py）";
    EXPECT_EQ(count(listed.err, refusal), 1u) << listed.err;
    EXPECT_THAT(listed.err, HasSubstr("coursekit plugin verify"));
    EXPECT_THAT(listed.err, HasSubstr("coursekit plugin accept probe.py"));
    EXPECT_THAT(listed.out, HasSubstr("by_hand"));
    const auto ran = coursekit({"run", "probe"});
    EXPECT_EQ(ran.exit_code, 4);
    EXPECT_EQ(count(ran.out + ran.err, refusal), 1u) << ran.out << ran.err;
    EXPECT_THAT(ran.out, Not(HasSubstr("changed")));
    const auto menu = coursekit({}, "\n1\n\n3\n");
    EXPECT_EQ(count(menu.out, refusal), 1u);
    EXPECT_THAT(menu.out, HasSubstr("1.探针 (Python)"));  // by_hand.py alone in the menu

    const auto managed = coursekit({"plugin", "list"});
    EXPECT_THAT(managed.out, HasSubstr("by_hand.py\n  锁定: 未锁定（手动放入）"));
    EXPECT_THAT(managed.out, HasSubstr("probe.py\n  来源: "));
    EXPECT_THAT(managed.out, HasSubstr("  锁定: 已改动"));
    const auto verified = coursekit({"plugin", "verify"});
    EXPECT_EQ(verified.exit_code, 1);
    EXPECT_THAT(verified.out, HasSubstr("probe.py: 已改动\n  改动: probe.py"));

    ASSERT_EQ(coursekit({"plugin", "accept", "probe.py"}).exit_code, 0);
    const auto again = coursekit({"run", "probe"});
    EXPECT_EQ(again.exit_code, 0) << again.out << again.err;
    EXPECT_THAT(again.out, HasSubstr("changed"));
    EXPECT_EQ(coursekit({"plugin", "verify"}).exit_code, 0);
}

// What a plug-in behind the fence can reach is functions/ and its lock: the copy out of its reach
// decides.
TEST_F(PluginManager, ALockRewrittenInsideTheWorkingFolderDoesNotHideAChange) {
    write_file(sources / "probe.py", probe_py);
    ASSERT_EQ(add((sources / "probe.py").string()).exit_code, 0);
    std::ofstream(functions() / "probe.py", std::ios::app) << "    log.info('changed')\n";
    fs::remove(functions() / "plugins.lock");
    const auto ran = coursekit({"run", "probe"});
    EXPECT_EQ(ran.exit_code, 4) << ran.out << ran.err;
    EXPECT_THAT(ran.out + ran.err, HasSubstr("文件与安装时记录的不一致"));
}

TEST_F(PluginManager, UpdateShowsTheDiffAndTheNeedsChangeAndInstallsWhatIsAccepted) {
    GitRepository repo;
    repo.commit(probe_py, "v1");
    const std::string source = repo.bare.string() + "@main";
    ASSERT_EQ(add(source).exit_code, 0);
    std::string v2 = probe_py;
    const std::string v1_needs = "needs = {\"read\": [\"~/资料\"]}";
    v2.replace(v2.find(v1_needs), v1_needs.size(), "needs = {\"write\": [\"~/导出\"]}");
    v2 += "    log.info('第二版')\n";
    repo.commit(v2, "v2");

    const auto refused = coursekit({"plugin", "update", "plugin"});  // no console, no --yes
    EXPECT_EQ(refused.exit_code, 1);
    EXPECT_THAT(refused.out, HasSubstr("新增申请: 写入 ~/导出"));
    EXPECT_THAT(refused.out, HasSubstr("不再申请: 读取 ~/资料"));
    EXPECT_THAT(refused.out, HasSubstr("  @@ -1,8 +1,9 @@\n"));
    EXPECT_THAT(refused.out, HasSubstr("  -needs = {\"read\": [\"~/资料\"]}\n  +needs = {\"write\": [\"~/导出\"]}\n"));
    EXPECT_THAT(refused.out, HasSubstr("  +    log.info('第二版')"));
    EXPECT_THAT(refused.out, HasSubstr("改动 plugin.py（"));
    EXPECT_THAT(coursekit({"run", "plugin"}).out, Not(HasSubstr("第二版")));

    const auto updated = coursekit({"plugin", "update", "--yes", "plugin"});
    ASSERT_EQ(updated.exit_code, 0) << updated.out << updated.err;
    EXPECT_THAT(coursekit({"run", "plugin"}).out, HasSubstr("第二版"));
    EXPECT_THAT(coursekit({"plugin", "update", "plugin"}).out, HasSubstr("plugin: 已是最新"));
}

struct Refusal {
    const char* name;
    std::function<std::string(const PluginManager& t, const fs::path& dir)> make;  // gives SOURCE
    const char* sentence;
    std::vector<std::string> more = {"--yes"};
};

void PrintTo(const Refusal& c, std::ostream* os) { *os << c.name; }

class Refusals : public PluginManager, public ::testing::WithParamInterface<Refusal> {};

TEST_P(Refusals, NothingIsWritten) {
    const std::string before = ws.config();
    const auto r = add(GetParam().make(*this, sources.path()), GetParam().more);
    EXPECT_EQ(r.exit_code, 1) << r.out << r.err;
    EXPECT_THAT(r.out + r.err, HasSubstr(GetParam().sentence));
    EXPECT_EQ(entries(), std::vector<std::string>{}) << "functions/ changed";
    EXPECT_EQ(ws.config(), before);
    EXPECT_TRUE(fs::is_empty(ws.path() / "functions"));
    for (const auto& e : fs::directory_iterator(ws.path()))
        EXPECT_FALSE(e.path().filename().string().starts_with(".coursekit-staging")) << "a staging folder is left";
}

const auto archive = [](const char* file, std::vector<std::string> members) {
    return [file, members](const PluginManager&, const fs::path& dir) {
        make_archive(dir / file, members);
        return (dir / file).string();
    };
};

INSTANTIATE_TEST_SUITE_P(
    Plugins, Refusals,
    ::testing::Values(
        Refusal{"Traversal", archive("evil.tar.gz", {"f:../evil.py=x", "f:plugin.py=disName='x'"}),
                "含有 ..，会写到插件文件夹之外"},
        Refusal{"AbsolutePath", archive("evil.tar.gz", {"f:/tmp/evil.py=x"}), "是绝对路径"},
        Refusal{"LinkOut", archive("evil.tar.gz", {"f:plugin.py=disName='x'", "l:data=/etc"}), "会离开插件的文件夹"},
        Refusal{"LinkUp", archive("evil.zip", {"f:p/plugin.py=disName='x'", "l:p/up=../.."}), "会离开插件的文件夹"},
        Refusal{"Device", archive("evil.tar.gz", {"f:plugin.py=disName='x'", "c:tty"}), "是设备、管道或套接字"},
        Refusal{"FileOverTheBound", archive("big.tar.gz", {"f:plugin.py=disName='x'", "z:data.bin=17000000"}),
                "超过单个文件的上限 16 MiB"},
        Refusal{"WrongAbi",
                [](const PluginManager&, const fs::path& d) {
                    fs::copy_file(fs::path(COURSEKIT_TEST_PLUGIN_DIR) / "tp_old_abi.so", d / "old.so");
                    return (d / "old.so").string();
                },
                "插件接口版本为 0，本程序的版本为 2"},
        Refusal{"PythonThatCannotLoad",
                [](const PluginManager&, const fs::path& d) {
                    write_file(d / "broken.py", "disName = 'x'\ndef run(user, log)\n    pass\n");
                    return (d / "broken.py").string();
                },
                "不能安装: 功能 broken.py 无法加载: "},
        Refusal{"TlsNameMismatch",
                [](const PluginManager& t, const fs::path&) {
                    t.serve("probe.py", probe_py);
                    return "https://stranger.localhost:" + std::to_string(server().port()) + "/files/probe.py";
                },
                "无法下载 https://stranger.localhost"},
        Refusal{"PlainHttp",
                [](const PluginManager&, const fs::path&) { return std::string("http://example.org/p.py"); },
                "只能从 https 地址安装"},
        Refusal{"GitOption",
                [](const PluginManager&, const fs::path& d) { return (d / "x.git").string() + "@--upload-pack=touch"; },
                "以 - 开头"},
        Refusal{"NoConsoleWithoutYes",
                [](const PluginManager&, const fs::path& d) { return py_file(d).first; },
                "没有控制台可以确认，未安装任何文件；在脚本中请加 --yes",
                {}}),
    [](const auto& info) { return std::string(info.param.name); });

// At a console each need is its own question, and anything but y is no.
TEST_F(PluginManager, AtAConsoleEachNeedIsAskedAndDefaultsToNo) {
    std::string two_needs = probe_py;
    two_needs.replace(two_needs.find("needs = "), std::string("needs = {\"read\": [\"~/资料\"]}").size(),
                      "needs = {\"read\": [\"~/资料\"], \"write\": [\"~/导出\"]}");
    write_file(sources / "probe.py", two_needs);
    auto environment = ws.env;
    environment["XDG_CONFIG_HOME"] = ws.xdg().string();
    TerminalSession t(build_dir() / "coursekit", ws.path(), environment,
                      {"plugin", "add", (sources / "probe.py").string()});
    ASSERT_TRUE(t.expect("安装这个插件吗？[y/N] ")) << t.output();
    t.type("y\n");
    ASSERT_TRUE(t.expect("允许它读取 ~/资料 吗？[y/N] ")) << t.output();
    t.type("y\n");
    ASSERT_TRUE(t.expect("允许它写入 ~/导出 吗？[y/N] ")) << t.output();
    t.type("\n");
    EXPECT_TRUE(t.expect("已安装到 functions/probe.py，已授予: 读取 ~/资料")) << t.output();
    EXPECT_EQ(t.wait(), 0);
    EXPECT_THAT(ws.config(), HasSubstr("    probe.py:\n      read:\n        - ~/资料\n"));
    EXPECT_THAT(ws.config(), Not(HasSubstr("~/导出")));
}

// What is pinned cannot be known then, so nothing is taken as unchanged.
TEST_F(PluginManager, ALockThatCannotBeReadLoadsNothing) {
    write_file(sources / "probe.py", probe_py);
    ASSERT_EQ(add((sources / "probe.py").string()).exit_code, 0);
    for (const auto& e : fs::directory_iterator(ws.xdg() / "coursekit" / "pins")) write_file(e.path(), "{not json");
    const auto listed = coursekit({"list"});
    EXPECT_THAT(listed.err, HasSubstr("功能 probe.py 无法加载: "));
    EXPECT_THAT(listed.err, HasSubstr("无法确认插件是否被改动"));
    EXPECT_THAT(listed.out, Not(HasSubstr("probe")));
}

TEST_F(PluginManager, ATakenNameIsRefused) {
    const auto [source, entry] = py_file(sources.path());
    ASSERT_EQ(add(source).exit_code, 0);
    const std::string lock_before = lock();
    const auto again = add(source);
    EXPECT_EQ(again.exit_code, 1);
    EXPECT_THAT(again.out + again.err, HasSubstr("functions 中已有名为 probe.py 的插件，未安装"));
    EXPECT_EQ(lock(), lock_before);
}

TEST_F(PluginManager, GrantsOnlyWithGrantAndRemoveTakesFilesLockAndGrants) {
    const auto [source, entry] = py_file(sources.path());
    ASSERT_EQ(add(source).exit_code, 0);
    EXPECT_THAT(ws.config(), Not(HasSubstr("~/资料")));  // --yes alone grants nothing
    ASSERT_EQ(coursekit({"plugin", "remove", "probe.py"}).exit_code, 0);

    const auto granted = add(source, {"--yes", "--grant"});
    ASSERT_EQ(granted.exit_code, 0) << granted.out << granted.err;
    EXPECT_THAT(ws.config(), HasSubstr("    probe.py:\n      read:\n        - ~/资料"));
    EXPECT_THAT(coursekit({"plugin", "list"}).out, HasSubstr("授权: read: ~/资料"));

    const auto removed = coursekit({"plugin", "remove", "probe.py"});
    ASSERT_EQ(removed.exit_code, 0) << removed.out << removed.err;
    EXPECT_THAT(ws.config(), Not(HasSubstr("probe.py")));
    EXPECT_THAT(lock(), Not(HasSubstr("probe.py")));
    EXPECT_EQ(entries(), std::vector<std::string>{"plugins.lock"});
    for (const auto& e : fs::recursive_directory_iterator(ws.xdg() / "coursekit" / "pins"))
        EXPECT_THAT(read_file(e.path()), Not(HasSubstr("probe.py")));
}

TEST_F(PluginManager, TheIndexIsSearchedAndItsSha256Checked) {
    const std::string good = serve("probe.py", probe_py);
    const std::string bad = serve("other.py", std::string(probe_py) + "# changed after the index was made\n");
    const std::string digest = [&] {
        const auto r = run_program("/usr/bin/sha256sum", {.input = probe_py});
        return r.out.substr(0, 64);
    }();
    local::Answer index;
    index.content_type = "text/yaml";
    index.body = "- name: probe\n  description: 打一行字的探针\n  source: " + good + "\n  sha256: " + digest +
                 "\n- name: other\n  description: 另一个\n  source: " + bad + "\n  sha256: " + digest + "\n";
    server().on(server().hosts().course(), "/index.yml", index);
    const std::string url = server().url(server().hosts().course(), "/index.yml");

    const auto found = coursekit({"plugin", "search", "探针", "--index", url});
    EXPECT_EQ(found.exit_code, 0) << found.err;
    EXPECT_THAT(found.out, HasSubstr("probe\t打一行字的探针"));
    EXPECT_THAT(found.out, Not(HasSubstr("other")));

    const auto mismatch = coursekit({"plugin", "add", "other", "--index", url, "--yes"});
    EXPECT_EQ(mismatch.exit_code, 1);
    EXPECT_THAT(mismatch.out + mismatch.err, HasSubstr("下载的文件与索引记录的 sha256 不一致"));
    EXPECT_TRUE(fs::is_empty(functions()));
    const auto added = coursekit({"plugin", "add", "probe", "--index", url, "--yes"});
    ASSERT_EQ(added.exit_code, 0) << added.out << added.err;
    EXPECT_THAT(coursekit({"run", "probe"}).out, HasSubstr("探针运行: 4"));
}

// An index may name only what comes over https: a path of this machine, even one whose bytes
// match the digest, is not taken from it.
TEST_F(PluginManager, AnIndexCannotNameALocalSource) {
    const fs::path local = ws.path() / "elsewhere" / "probe.py";
    fs::create_directories(local.parent_path());
    write_file(local, probe_py);
    const std::string digest = run_program("/usr/bin/sha256sum", {.input = probe_py}).out.substr(0, 64);
    local::Answer index;
    index.content_type = "text/yaml";
    index.body = "- name: probe\n  description: 探针\n  source: " + local.string() + "\n  sha256: " + digest + "\n";
    server().on(server().hosts().course(), "/local-index.yml", index);
    const auto added = coursekit(
        {"plugin", "add", "probe", "--index", server().url(server().hosts().course(), "/local-index.yml"), "--yes"});
    EXPECT_EQ(added.exit_code, 1) << added.out << added.err;
    EXPECT_THAT(added.out + added.err, HasSubstr("不是 https 地址"));
    EXPECT_TRUE(fs::is_empty(functions()));
}

TEST_F(PluginManager, NewPythonPluginLoadsAndRuns) {
    const auto made = coursekit({"plugin", "new", "greet", "--python"});
    ASSERT_EQ(made.exit_code, 0) << made.out << made.err;
    const std::string code = read_file(functions() / "greet.py");
    EXPECT_THAT(code, HasSubstr("needs = {"));
    const auto ran = coursekit({"run", "greet"});
    EXPECT_EQ(ran.exit_code, 0) << ran.out << ran.err;
    EXPECT_THAT(ran.out, HasSubstr("！您共有 4 门课程:"));
}

TEST_F(PluginManager, NewCppPluginBuildsLoadsAndRuns) {
    const auto cmake = [&](std::vector<std::string> args) {
        return run_program(COURSEKIT_CMAKE, {.cwd = ws.path(), .limit = std::chrono::seconds(300), .args = args});
    };
    const fs::path prefix = sources / "prefix";
    ASSERT_EQ(cmake({"--install", build_dir().string(), "--prefix", prefix.string()}).exit_code, 0);
    ASSERT_EQ(coursekit({"plugin", "new", "greet", "--cpp"}).exit_code, 0);
    ASSERT_TRUE(fs::exists(ws.dir / "greet" / "CMakeLists.txt"));
    const auto configured = cmake({"-S", "greet", "-B", "greet/build", "-DCMAKE_PREFIX_PATH=" + prefix.string(),
                                   "-DCMAKE_CXX_COMPILER=" COURSEKIT_CXX_COMPILER});
    ASSERT_EQ(configured.exit_code, 0) << configured.out << configured.err;
    const auto built = cmake({"--build", "greet/build"});
    ASSERT_EQ(built.exit_code, 0) << built.out << built.err;
    const auto added = add("greet/build/greet.so");
    ASSERT_EQ(added.exit_code, 0) << added.out << added.err;
    EXPECT_THAT(added.out, HasSubstr("名称: greet"));
    EXPECT_THAT(added.out, HasSubstr("插件接口版本 (ABI) 2，与本程序一致"));
    const auto ran = coursekit({"run", "greet"});
    EXPECT_EQ(ran.exit_code, 0) << ran.out << ran.err;
    EXPECT_THAT(ran.out, HasSubstr("！您共有 4 门课程:"));
}

}  // namespace
}  // namespace coursekit
