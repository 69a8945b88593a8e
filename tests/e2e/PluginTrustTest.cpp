// The real program loads plug-in code only from files and folders that no other user can change.
// Each case puts one candidate entry beside a plug-in that always loads; every test plug-in's
// library constructor leaves a mark, so a refusal is also seen to come before any of its code ran.
#include "Workspace.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cstdio>

namespace coursekit {
namespace {
using namespace test;
using ::testing::HasSubstr;
using ::testing::Not;
namespace fs = std::filesystem;

// Who owns the candidate, seen from the test: the test's own user (root when the suite runs as
// root), the user of an unprivileged run, and a third user (a number that is usually nobody's).
enum class Owner { Tester, Nobody, Stranger };
constexpr uid_t stranger_uid = 4242;

uid_t uid_of(Owner owner) {
    switch (owner) {
        case Owner::Tester: return ::getuid();
        case Owner::Nobody: return unprivileged_uid();
        case Owner::Stranger: return stranger_uid;
    }
    return ::getuid();
}

std::string owner_text(uid_t uid) {
    const passwd* pw = ::getpwuid(uid);
    const std::string number = "uid " + std::to_string(uid);
    return pw ? pw->pw_name + (" (" + number + ")") : number;
}

std::string name_of(uid_t uid) {
    const passwd* pw = ::getpwuid(uid);
    return pw ? pw->pw_name : std::to_string(uid);
}

// What the console says when the owner or the mode of `path` lets another user change it; an
// empty problem when nothing does.
struct Expected {
    std::string problem;
    std::string fix;
};

Expected expected(const fs::path& path, Owner owner, mode_t mode, bool unprivileged) {
    const uid_t program_user = unprivileged ? unprivileged_uid() : ::getuid();
    const uid_t uid = uid_of(owner);
    if (uid != program_user && uid != 0)
        return {"属于其他用户 " + owner_text(uid) + "，",
                "；请确认内容可信后以管理员身份执行 chown " + name_of(program_user) + " " + path.string() + "\n"};
    if (mode & (S_IWGRP | S_IWOTH)) {
        char octal[16];
        std::snprintf(octal, sizeof octal, "%04o", static_cast<unsigned>(mode & 07777));
        return {std::string("可被同组或其他用户写入 (权限 ") + octal + ")，",
                "；请执行 chmod go-w " + path.string() + "\n"};
    }
    return {};
}

class PluginTrust : public ::testing::Test {
protected:
    void SetUp() override {
        install_test_accounts();
        ws.add_plugin("control.so", "tp_probe");
        fs::create_directory(ws.dir / "marks");
        fs::permissions(ws.dir / "marks", fs::perms::all);  // an unprivileged run writes there too
        ws.env["COURSEKIT_TEST_CONSTRUCTOR_MARK"] = (ws.dir / "marks" / "constructors").string();
        fs::create_directory(ws.dir / "elsewhere");
    }

    // Whether the test can make the files of the case: another user's need root.
    bool can_arrange(Owner owner, bool unprivileged) const {
        return ::getuid() == 0 || (owner == Owner::Tester && !unprivileged);
    }

    void give(const fs::path& path, Owner owner, mode_t mode) const {
        ASSERT_EQ(::chown(path.c_str(), uid_of(owner), static_cast<gid_t>(-1)), 0) << path;
        ASSERT_EQ(::chmod(path.c_str(), mode), 0) << path;
    }

    RunResult run(bool unprivileged) const {
        if (unprivileged) {
            // The user nobody must reach the workspace and keep its key folder there.
            fs::permissions(ws.path(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                           fs::perms::others_read | fs::perms::others_exec);
            fs::create_directories(ws.xdg());
            EXPECT_EQ(::chown(ws.xdg().c_str(), unprivileged_uid(), unprivileged_gid()), 0);
        }
        return ws.run(signed_in, unprivileged);
    }

    std::size_t constructors_run() const { return count(read_file(ws.dir / "marks" / "constructors"), "ran\n"); }

    // The candidate `entry` was refused with `e` (empty: it loaded) and control.so loaded all the same.
    void expect_entry(const RunResult& r, const std::string& entry, const std::string& subject,
                      const Expected& e) const {
        EXPECT_EQ(count(r.out, " - Loading function "), 2u) << r.out;
        EXPECT_THAT(r.out, HasSubstr(" - Loaded control.so successfully\n"));
        if (e.problem.empty()) {
            EXPECT_THAT(r.out, HasSubstr(" - Loaded " + entry + " successfully\n"));
            EXPECT_THAT(r.out, Not(HasSubstr("无法加载")));
            EXPECT_THAT(r.out, HasSubstr("菜单\n1.探针\n2.探针\n3. 🔃"));
            EXPECT_EQ(constructors_run(), 2u);
        } else {
            EXPECT_THAT(r.out, HasSubstr("| ERROR | 功能 " + entry + " 无法加载: " + subject + " " + e.problem))
                << r.out;
            EXPECT_THAT(r.out, HasSubstr(e.fix));
            EXPECT_THAT(r.out, Not(HasSubstr("Loaded " + entry + " successfully")));
            EXPECT_THAT(r.out, HasSubstr("菜单\n1.探针\n2. 🔃"));
            EXPECT_EQ(constructors_run(), 1u);  // control.so's alone: the candidate never ran
        }
    }

    fs::path functions() const { return fs::canonical(ws.path()) / "functions"; }
    fs::path elsewhere() const { return fs::canonical(ws.path()) / "elsewhere"; }

    Workspace ws;
};

struct FileCase {
    const char* name;
    mode_t mode;
    bool as_folder;  // the file is plugin.so of a folder entry
    friend void PrintTo(const FileCase& c, std::ostream* os) { *os << c.name; }
};

class PluginFileMode : public PluginTrust, public ::testing::WithParamInterface<FileCase> {};

TEST_P(PluginFileMode, OnlyAFileNoOtherUserMayWriteLoads) {
    const auto& c = GetParam();
    const std::string entry = c.as_folder ? "candidate" : "candidate.so";
    ws.add_plugin(entry, "tp_probe", c.as_folder);
    const fs::path file = c.as_folder ? functions() / entry / "plugin.so" : functions() / entry;
    give(file, Owner::Tester, c.mode);
    expect_entry(run(false), entry, "文件 " + file.string(), expected(file, Owner::Tester, c.mode, false));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PluginFileMode,
    ::testing::Values(FileCase{"GroupWritable", 0775, false}, FileCase{"OthersWritable", 0757, false},
                      FileCase{"ReadWriteForAll", 0666, false}, FileCase{"EverythingForAll", 0777, false},
                      FileCase{"Usual", 0755, false}, FileCase{"ReadOnly", 0644, false},
                      FileCase{"FolderPluginGroupWritable", 0775, true},
                      FileCase{"FolderPluginReadWriteForAll", 0666, true}, FileCase{"FolderPluginUsual", 0755, true}),
    [](const auto& info) { return info.param.name; });

struct OwnerCase {
    const char* name;
    Owner owner;
    bool as_folder;
    bool unprivileged;  // the program runs as nobody
    friend void PrintTo(const OwnerCase& c, std::ostream* os) { *os << c.name; }
};

class PluginOwner : public PluginTrust, public ::testing::WithParamInterface<OwnerCase> {};

TEST_P(PluginOwner, OnlyTheUsersOrRootsFileLoads) {
    const auto& c = GetParam();
    if (!can_arrange(c.owner, c.unprivileged)) GTEST_SKIP() << "needs root to hand files to other users";
    const std::string entry = c.as_folder ? "candidate" : "candidate.so";
    ws.add_plugin(entry, "tp_probe", c.as_folder);
    const fs::path file = c.as_folder ? functions() / entry / "plugin.so" : functions() / entry;
    give(file, c.owner, 0755);
    expect_entry(run(c.unprivileged), entry, "文件 " + file.string(), expected(file, c.owner, 0755, c.unprivileged));
}

INSTANTIATE_TEST_SUITE_P(Cases, PluginOwner,
                         ::testing::Values(OwnerCase{"AnotherUsers", Owner::Nobody, false, false},
                                           OwnerCase{"AnotherUsersInOwnFolder", Owner::Nobody, true, false},
                                           OwnerCase{"Own", Owner::Tester, false, false},
                                           OwnerCase{"RootsForAnUnprivilegedUser", Owner::Tester, false, true},
                                           OwnerCase{"OwnForAnUnprivilegedUser", Owner::Nobody, false, true},
                                           OwnerCase{"ThirdUsersForAnUnprivilegedUser", Owner::Stranger, false, true},
                                           OwnerCase{"ThirdUsersInAFolderForAnUnprivilegedUser", Owner::Stranger, true,
                                                     true}),
                         [](const auto& info) { return info.param.name; });

struct FolderCase {
    const char* name;
    mode_t mode;
    Owner owner;
    bool unprivileged;
    friend void PrintTo(const FolderCase& c, std::ostream* os) { *os << c.name; }
};

class FolderEntry : public PluginTrust, public ::testing::WithParamInterface<FolderCase> {};

TEST_P(FolderEntry, OnlyAFolderNoOtherUserMayChangeLoads) {
    const auto& c = GetParam();
    if (!can_arrange(c.owner, c.unprivileged)) GTEST_SKIP() << "needs root to hand files to other users";
    ws.add_plugin("candidate", "tp_probe", true);
    const fs::path folder = functions() / "candidate";
    give(folder, c.owner, c.mode);
    expect_entry(run(c.unprivileged), "candidate", "文件夹 " + folder.string(),
                 expected(folder, c.owner, c.mode, c.unprivileged));
}

INSTANTIATE_TEST_SUITE_P(Cases, FolderEntry,
                         ::testing::Values(FolderCase{"GroupWritable", 0775, Owner::Tester, false},
                                           FolderCase{"OthersWritable", 0757, Owner::Tester, false},
                                           FolderCase{"StickyButWritableByAll", 01777, Owner::Tester, false},
                                           FolderCase{"AnotherUsers", 0755, Owner::Nobody, false},
                                           FolderCase{"Usual", 0755, Owner::Tester, false},
                                           FolderCase{"RootsForAnUnprivilegedUser", 0755, Owner::Tester, true},
                                           FolderCase{"ThirdUsersForAnUnprivilegedUser", 0755, Owner::Stranger, true}),
                         [](const auto& info) { return info.param.name; });

struct FunctionsCase {
    const char* name;
    mode_t mode;
    Owner owner;
    bool unprivileged;
    bool linked;  // functions is a link to the folder that holds the entries
    friend void PrintTo(const FunctionsCase& c, std::ostream* os) { *os << c.name; }
};

class FunctionsFolder : public PluginTrust, public ::testing::WithParamInterface<FunctionsCase> {};

TEST_P(FunctionsFolder, AFolderAnotherUserMayChangeLoadsNothing) {
    const auto& c = GetParam();
    if (!can_arrange(c.owner, c.unprivileged)) GTEST_SKIP() << "needs root to hand files to other users";
    ws.add_plugin("candidate.so", "tp_probe");
    fs::path folder = functions();
    if (c.linked) {
        fs::rename(folder, elsewhere() / "functions");
        fs::create_symlink(elsewhere() / "functions", folder);
        folder = elsewhere() / "functions";
    }
    give(folder, c.owner, c.mode);
    const auto r = run(c.unprivileged);
    const Expected e = expected(folder, c.owner, c.mode, c.unprivileged);
    if (e.problem.empty()) {
        EXPECT_THAT(r.out, HasSubstr("菜单\n1.探针\n2.探针\n3. 🔃"));
        EXPECT_EQ(constructors_run(), 2u);
        EXPECT_THAT(r.out, Not(HasSubstr("功能目录")));
        return;
    }
    const std::string shown = functions().string() + (c.linked ? " (指向 " + folder.string() + ")" : "");
    EXPECT_THAT(r.out, HasSubstr("| ERROR | 功能目录 " + shown + " " + e.problem)) << r.out;
    EXPECT_THAT(r.out, HasSubstr("，为安全起见其中的功能一律不加载" + e.fix));
    EXPECT_EQ(count(r.out, "| ERROR | 功能目录 "), 1u);
    EXPECT_THAT(r.out, Not(HasSubstr("无法加载")));  // one message, not one per entry
    EXPECT_EQ(count(r.out, " - Loading function "), 0u);
    EXPECT_THAT(r.out, HasSubstr("菜单\n1. 🔃 退出当前已登录账号\n"));
    EXPECT_EQ(constructors_run(), 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FunctionsFolder,
    ::testing::Values(FunctionsCase{"GroupWritable", 0775, Owner::Tester, false, false},
                      FunctionsCase{"OthersWritable", 0757, Owner::Tester, false, false},
                      FunctionsCase{"StickyButWritableByAll", 01777, Owner::Tester, false, false},
                      FunctionsCase{"AnotherUsers", 0755, Owner::Nobody, false, false},
                      FunctionsCase{"Usual", 0755, Owner::Tester, false, false},
                      FunctionsCase{"RootsForAnUnprivilegedUser", 0755, Owner::Tester, true, false},
                      FunctionsCase{"ThirdUsersForAnUnprivilegedUser", 0755, Owner::Stranger, true, false},
                      FunctionsCase{"LinkToAFineFolder", 0755, Owner::Tester, false, true},
                      FunctionsCase{"LinkToAFolderOthersMayWrite", 0777, Owner::Tester, false, true}),
    [](const auto& info) { return info.param.name; });

enum class Link { ToFile, ToFolder, PluginSoToFile };

struct LinkCase {
    const char* name;
    Link link;
    mode_t mode;  // of the link's target
    Owner owner;
    friend void PrintTo(const LinkCase& c, std::ostream* os) { *os << c.name; }
};

class LinkedEntry : public PluginTrust, public ::testing::WithParamInterface<LinkCase> {};

TEST_P(LinkedEntry, IsFollowedAndItsTargetChecked) {
    const auto& c = GetParam();
    if (!can_arrange(c.owner, false)) GTEST_SKIP() << "needs root to hand files to other users";
    const fs::path built = fs::path(COURSEKIT_TEST_PLUGIN_DIR) / "tp_probe.so";
    fs::path target;
    std::string entry = "candidate";
    if (c.link == Link::ToFolder) {
        target = elsewhere() / "pack";
        fs::create_directory(target);
        fs::copy_file(built, target / "plugin.so");
        fs::create_symlink(target, functions() / entry);
    } else {
        target = elsewhere() / "target.so";
        fs::copy_file(built, target);
        if (c.link == Link::ToFile) {
            entry = "candidate.so";
            fs::create_symlink(target, functions() / entry);
        } else {
            fs::create_directory(functions() / entry);
            fs::create_symlink(target, functions() / entry / "plugin.so");
        }
    }
    give(target, c.owner, c.mode);
    const std::string kind = c.link == Link::ToFolder ? "链接指向的文件夹" : "链接指向的文件";
    expect_entry(run(false), entry, kind + " " + target.string(), expected(target, c.owner, c.mode, false));
}

INSTANTIATE_TEST_SUITE_P(Cases, LinkedEntry,
                         ::testing::Values(LinkCase{"ToAFineFile", Link::ToFile, 0755, Owner::Tester},
                                           LinkCase{"ToAFileOthersMayWrite", Link::ToFile, 0666, Owner::Tester},
                                           LinkCase{"ToAnotherUsersFile", Link::ToFile, 0755, Owner::Nobody},
                                           LinkCase{"ToAFineFolder", Link::ToFolder, 0755, Owner::Tester},
                                           LinkCase{"ToAFolderOthersMayWrite", Link::ToFolder, 0777, Owner::Tester},
                                           LinkCase{"ToAnotherUsersFolder", Link::ToFolder, 0755, Owner::Nobody},
                                           LinkCase{"PluginSoToAFineFile", Link::PluginSoToFile, 0755, Owner::Tester},
                                           LinkCase{"PluginSoToAFileOthersMayWrite", Link::PluginSoToFile, 0757,
                                                    Owner::Tester}),
                         [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace coursekit
