// The lockdown's pieces on their own: which working folders are refused, the copy that puts the
// trusted files back, and the read-only binds and the dropped capabilities, each in a child
// process of its own (a namespace and a lost capability cannot be undone).
#include "support/Process.h"
#include "system/Lockdown.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <grp.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <functional>

namespace coursekit::test {
namespace {
namespace fs = std::filesystem;
using sys::lockdown::Keepsake;
using sys::lockdown::unsafe_working_folder;

struct FolderCase {
    const char* name;
    const char* work;                   // below the test's root; "" is the root itself
    std::vector<const char*> contents;  // made below the root before the check
    std::optional<std::string> why;
    friend void PrintTo(const FolderCase& c, std::ostream* os) { *os << c.name; }
};

class WorkingFolder : public ::testing::TestWithParam<FolderCase> {};

TEST_P(WorkingFolder, IsRefusedWhereTheUsersSecretsAre) {
    const TempDir root;
    const fs::path home = root / "home" / "alice";
    fs::create_directories(home / "course");
    for (const char* c : GetParam().contents) {
        const fs::path p = root / c;
        fs::create_directories(p.parent_path());
        if (p.filename() == ".ssh" || p.filename() == ".gnupg")
            fs::create_directories(p);
        else
            write_file(p, "");
    }
    fs::create_directories(root / GetParam().work);
    EXPECT_EQ(unsafe_working_folder(root / GetParam().work, home), GetParam().why);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, WorkingFolder,
    ::testing::Values(FolderCase{"OwnFolder", "home/alice/course", {"home/alice/.ssh"}, std::nullopt},
                      FolderCase{"Home", "home/alice", {}, "是主目录"},
                      FolderCase{"HomeSpelledWithDots", "home/alice/course/..", {}, "是主目录"},
                      FolderCase{"AncestorOfHome", "home", {}, "是主目录的上级文件夹"},
                      FolderCase{"PrefixOfHomeIsNoAncestor", "home/ali", {}, std::nullopt},
                      FolderCase{"HoldsSsh", "data", {"data/.ssh"}, "中有 .ssh"},
                      FolderCase{"HoldsGnupg", "data", {"data/.gnupg"}, "中有 .gnupg"},
                      FolderCase{"InsideSsh", "home/alice/.ssh/x", {}, "在 .ssh 之中"},
                      FolderCase{"Firefox", "ff", {"ff/profiles.ini"}, "中有浏览器的配置 (profiles.ini)"},
                      FolderCase{"FirefoxProfile", "ff/p.default", {"ff/profiles.ini"}, "在浏览器的配置文件夹中"},
                      FolderCase{"Chromium", "chromium", {"chromium/Local State"}, "中有浏览器的配置 (Local State)"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(WorkingFolderRoot, IsRefused) { EXPECT_EQ(unsafe_working_folder("/", "/home/alice"), "是根目录"); }

// A working folder with what the next start trusts: a settings file, a link to one, a folder of
// plug-ins with a folder plug-in in it.
struct Trusted {
    Trusted() {
        write_file(dir / "platform.yml", "hosts: {}\n");
        write_file(dir / "elsewhere.yml", "a: 1\n");
        fs::create_symlink("elsewhere.yml", dir / "config.yml");
        fs::create_directories(dir / "functions" / "folder");
        write_file(dir / "functions" / "a.py", "print(1)\n");
        write_file(dir / "functions" / "folder" / "plugin.py", "print(2)\n");
    }
    std::vector<fs::path> paths() const {
        return {dir / "platform.yml", dir / "config.yml", dir / "elsewhere.yml", dir / "functions"};
    }
    TempDir dir;
};

struct ChangeCase {
    const char* name;
    std::function<void(const fs::path&)> change;
    std::vector<const char*> put_back;  // what put_back names, below the folder
    friend void PrintTo(const ChangeCase& c, std::ostream* os) { *os << c.name; }
};

class KeepsakePutBack : public ::testing::TestWithParam<ChangeCase> {};

TEST_P(KeepsakePutBack, UndoesTheChangeAndNamesIt) {
    const Trusted t;
    const auto kept = Keepsake::take(t.paths());
    GetParam().change(t.dir.path());
    std::vector<fs::path> expected;
    for (const char* p : GetParam().put_back) expected.push_back(t.dir / p);
    EXPECT_EQ(kept.put_back(), expected);
    EXPECT_EQ(read_file(t.dir / "platform.yml"), "hosts: {}\n");
    EXPECT_EQ(fs::read_symlink(t.dir / "config.yml"), "elsewhere.yml");
    EXPECT_EQ(read_file(t.dir / "config.yml"), "a: 1\n");
    EXPECT_EQ(read_file(t.dir / "functions" / "folder" / "plugin.py"), "print(2)\n");
    EXPECT_EQ(fs::status(t.dir / "functions" / "a.py").permissions(), fs::status(t.dir / "platform.yml").permissions());
    EXPECT_EQ(std::distance(fs::recursive_directory_iterator(t.dir / "functions"), {}), 3);
    EXPECT_TRUE(kept.put_back().empty());  // all is as it was now
}

INSTANTIATE_TEST_SUITE_P(
    Cases, KeepsakePutBack,
    ::testing::Values(ChangeCase{"Nothing", [](const fs::path&) {}, {}},
                      ChangeCase{"Rewritten",
                                 [](const fs::path& d) { write_file(d / "platform.yml", "hosts: {x: evil}\n"); },
                                 {"platform.yml"}},
                      ChangeCase{"RenamedOver",
                                 [](const fs::path& d) {
                                     write_file(d / "new", "evil");
                                     fs::rename(d / "new", d / "platform.yml");
                                 },
                                 {"platform.yml"}},
                      ChangeCase{"LinkRetargeted",
                                 [](const fs::path& d) {
                                     fs::remove(d / "config.yml");
                                     fs::create_symlink("/etc/passwd", d / "config.yml");
                                 },
                                 {"config.yml"}},
                      ChangeCase{"LinkTargetWritten",
                                 [](const fs::path& d) { write_file(d / "config.yml", "confine: false\n"); },
                                 {"elsewhere.yml"}},
                      ChangeCase{"PluginAdded",
                                 [](const fs::path& d) { write_file(d / "functions" / "b.py", "x"); },
                                 {"functions/b.py"}},
                      ChangeCase{"PluginRemoved",
                                 [](const fs::path& d) { fs::remove(d / "functions" / "a.py"); },
                                 {"functions/a.py"}},
                      ChangeCase{"ModeChanged",
                                 [](const fs::path& d) { fs::permissions(d / "functions" / "a.py", fs::perms::all); },
                                 {"functions/a.py"}},
                      ChangeCase{"FolderReplacedByLink",
                                 [](const fs::path& d) {
                                     fs::remove_all(d / "functions" / "folder");
                                     fs::create_directory_symlink("/tmp", d / "functions" / "folder");
                                 },
                                 {"functions/folder", "functions/folder/plugin.py"}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(KeepsakeRefresh, TakesWhatTheProgramWroteAsTheNewState) {
    const Trusted t;
    auto kept = Keepsake::take(t.paths());
    write_file(t.dir / "elsewhere.yml", "a: 2\n");
    kept.refresh(t.dir / "elsewhere.yml");
    EXPECT_TRUE(kept.put_back().empty());
    EXPECT_EQ(read_file(t.dir / "elsewhere.yml"), "a: 2\n");
}

// Runs `body` in a child process; its exit status is the body's result, or 100 + the signal.
int in_child(const std::function<int()>& body) {
    const pid_t pid = ::fork();
    if (pid == 0) {
        int status = 99;
        try {
            status = body();
        } catch (const std::exception& e) {
            std::fprintf(stderr, "child: %s\n", e.what());
        }
        ::_exit(status);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 100 + WTERMSIG(status);
}

// The errno of a step, 0 when it worked.
int errno_of(bool ok) { return ok ? 0 : errno; }

struct BindCase {
    const char* name;
    bool unprivileged;
    friend void PrintTo(const BindCase& c, std::ostream* os) { *os << c.name; }
};

class ReadOnlyBinds : public ::testing::TestWithParam<BindCase> {};

TEST_P(ReadOnlyBinds, RefuseEveryWriteAndStayAfterTheCapabilitiesGo) {
    const Trusted t;
    fs::permissions(t.dir.path(), fs::perms::all);  // for the user nobody too
    for (const auto& p : fs::recursive_directory_iterator(t.dir.path()))
        if (!p.is_symlink()) fs::permissions(p.path(), fs::perms::all);
    const bool unprivileged = GetParam().unprivileged;
    const fs::path d = t.dir.path();
    const uid_t third = 4242;  // a user the namespace has no id for
    const bool can_chown = ::getuid() == 0;
    if (can_chown) {
        ASSERT_EQ(::lchown((d / "functions" / "a.py").c_str(), third, third), 0);
    }
    const int status = in_child([&] {
        if (unprivileged && ::getuid() == 0 &&
            (::setgroups(0, nullptr) != 0 || ::setgid(unprivileged_gid()) != 0 || ::setuid(unprivileged_uid()) != 0))
            return 98;
        const auto binding = sys::lockdown::bind_read_only({d / "platform.yml", d / "config.yml", d / "functions"});
        if (!binding.done) {
            std::fprintf(stderr, "child: %s\n", binding.why_not.c_str());
            return 97;
        }
        sys::lockdown::drop_capabilities();
        write_file(d / "new", "evil");
        const int refused[] = {
            errno_of(::open((d / "platform.yml").c_str(), O_WRONLY | O_TRUNC) >= 0),              // EROFS
            errno_of(::rename((d / "new").c_str(), (d / "platform.yml").c_str()) == 0),           // EBUSY
            errno_of(::unlink((d / "platform.yml").c_str()) == 0),                                // EBUSY
            errno_of(::open((d / "elsewhere.yml").c_str(), O_WRONLY | O_APPEND) >= 0),            // the link's target
            errno_of(::open((d / "functions" / "b.py").c_str(), O_WRONLY | O_CREAT, 0600) >= 0),  // EROFS
            errno_of(::rename((d / "functions" / "a.py").c_str(), (d / "a.py").c_str()) == 0),    // EXDEV/EROFS
            errno_of(::umount2((d / "platform.yml").c_str(), MNT_DETACH) == 0),                   // EPERM
            errno_of(::mount(nullptr, (d / "functions").c_str(), nullptr, MS_REMOUNT | MS_BIND, nullptr) == 0),
        };
        for (std::size_t i = 0; i < std::size(refused); ++i)
            if (refused[i] == 0) {
                std::fprintf(stderr, "child: step %zu worked\n", i);
                return 10 + static_cast<int>(i);
            }
        // Owners are judged as outside: root's folder is root's, a third user's file theirs.
        struct stat root_folder {
        }, others{};
        if (::stat("/", &root_folder) != 0 || sys::lockdown::owner_outside(root_folder) != 0) return 94;
        if (can_chown &&
            (::stat((d / "functions" / "a.py").c_str(), &others) != 0 || sys::lockdown::owner_outside(others) != third))
            return 95;
        // The folder itself stays writable: the reports of plug-ins go there.
        write_file(d / "report.txt", "ok");
        return read_file(d / "report.txt") == "ok" ? 0 : 96;
    });
    EXPECT_EQ(status, 0);
    EXPECT_EQ(read_file(d / "platform.yml"), "hosts: {}\n");  // nothing changed outside the child
    EXPECT_EQ(read_file(d / "report.txt"), "ok");
}

INSTANTIATE_TEST_SUITE_P(Cases, ReadOnlyBinds,
                         ::testing::Values(BindCase{"AsThisUser", false}, BindCase{"AsAnOrdinaryUser", true}),
                         [](const auto& info) { return std::string(info.param.name); });

// Whatever the process had (root: all of them), nothing is left, and nothing can come back.
TEST(DropCapabilities, LeavesNoneInAnySet) {
    const int status = in_child([] {
        const auto dropped = sys::lockdown::drop_capabilities();
        if (::getuid() == 0 && !dropped.bounding) return 20;
        std::FILE* f = std::fopen("/proc/self/status", "r");
        if (!f) return 21;
        char line[256];
        int zero = 0;
        bool nnp = false;
        while (std::fgets(line, sizeof line, f)) {
            const std::string l = line;
            for (const char* set : {"CapInh:", "CapPrm:", "CapEff:", "CapBnd:", "CapAmb:"})
                if (l.starts_with(set) &&
                    l.find_first_not_of("0\t\n ", std::string_view(set).size()) == std::string::npos)
                    ++zero;
            if (l.starts_with("NoNewPrivs:\t1")) nnp = true;
        }
        std::fclose(f);
        const bool bounding_counts = ::getuid() == 0;
        return nnp && zero >= (bounding_counts ? 5 : 4) ? 0 : 22;
    });
    EXPECT_EQ(status, 0);
}

}  // namespace
}  // namespace coursekit::test
