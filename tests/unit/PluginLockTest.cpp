// The pins of installed plug-ins and the diff that `coursekit plugin update` shows.
#include "main/PluginDescriptor.h"
#include "main/PluginLock.h"
#include "main/PluginSource.h"
#include "main/TextDiff.h"
#include "support/Process.h"

#include <gtest/gtest.h>

#include <functional>

namespace coursekit::front {
namespace {
namespace fs = std::filesystem;
using test::TempDir;
using test::write_file;

struct DiffCase {
    const char* name;
    const char* before;
    const char* after;
    const char* diff;
    friend void PrintTo(const DiffCase& c, std::ostream* os) { *os << c.name; }
};

class Diff : public ::testing::TestWithParam<DiffCase> {};

TEST_P(Diff, IsWhatDiffUShows) { EXPECT_EQ(unified_diff(GetParam().before, GetParam().after, 1), GetParam().diff); }

INSTANTIATE_TEST_SUITE_P(
    PluginUpdate, Diff,
    ::testing::Values(DiffCase{"Same", "a\nb\n", "a\nb\n", ""},
                      DiffCase{"OneLineChanged", "a\nb\nc\n", "a\nB\nc\n", "@@ -1,3 +1,3 @@\n a\n-b\n+B\n c\n"},
                      DiffCase{"AddedAtTheEnd", "a\nb\n", "a\nb\nc\n", "@@ -2,1 +2,2 @@\n b\n+c\n"},
                      DiffCase{"FromNothing", "", "a\n", "@@ -0,0 +1,1 @@\n+a\n"},
                      // Changes farther apart than twice the context are hunks of their own.
                      DiffCase{"TwoHunks", "1\n2\n3\n4\n5\n6\n", "x\n2\n3\n4\n5\ny\n",
                               "@@ -1,2 +1,2 @@\n-1\n+x\n 2\n@@ -5,2 +5,2 @@\n 5\n-6\n+y\n"},
                      DiffCase{"CloseChangesOneHunk", "1\n2\n3\n4\n", "x\n2\n3\ny\n",
                               "@@ -1,4 +1,4 @@\n-1\n+x\n 2\n 3\n-4\n+y\n"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(PluginUpdateDiff, ALongFileIsNamedNotCompared) {
    EXPECT_EQ(unified_diff("a\nb\nc\n", "a\n", 3, 2), "（文件超过 2 行，不逐行比较）\n");
}

// An entry folder, pinned as installed, then changed by `change`.
struct PinCase {
    const char* name;
    std::function<void(const fs::path& entry)> change;
    PinCheck::State state;
    std::vector<std::string> changed, added, missing;
    friend void PrintTo(const PinCase& c, std::ostream* os) { *os << c.name; }
};

class Pins : public ::testing::TestWithParam<PinCase> {};

TEST_P(Pins, TellWhatChanged) {
    TempDir dir;
    const test::ScopedEnvironment xdg("XDG_CONFIG_HOME", (dir / "xdg").string());
    const fs::path functions = dir / "functions", entry = functions / "tool";
    fs::create_directories(entry / "lib");
    write_file(entry / "plugin.py", "disName = 'x'\n");
    write_file(entry / "lib" / "helper.py", "X = 1\n");
    Lock lock;
    lock.entries["tool"] = {"/somewhere/tool", "sha256:00", digest_entry(entry)};
    write_lock(functions, lock);

    GetParam().change(entry);
    const PinCheck check = check_pin(read_lock(functions), functions, "tool");
    EXPECT_EQ(check.state, GetParam().state);
    EXPECT_EQ(check.changed, GetParam().changed);
    EXPECT_EQ(check.added, GetParam().added);
    EXPECT_EQ(check.missing, GetParam().missing);
}

using S = PinCheck::State;
INSTANTIATE_TEST_SUITE_P(PluginLock, Pins,
                         ::testing::Values(PinCase{"Untouched", [](const fs::path&) {}, S::matches, {}, {}, {}},
                                           PinCase{"PythonsCacheIsNotTheEntrys",
                                                   [](const fs::path& e) {
                                                       fs::create_directory(e / "__pycache__");
                                                       write_file(e / "__pycache__" / "helper.pyc", "cache");
                                                   },
                                                   S::matches,
                                                   {},
                                                   {},
                                                   {}},
                                           PinCase{"AFileChanged",
                                                   [](const fs::path& e) {
                                                       write_file(e / "lib" / "helper.py", "X = 2\n");
                                                   },
                                                   S::changed,
                                                   {"lib/helper.py"},
                                                   {},
                                                   {}},
                                           PinCase{"AFileAdded",
                                                   [](const fs::path& e) { write_file(e / "sitecustomize.py", ""); },
                                                   S::changed,
                                                   {},
                                                   {"sitecustomize.py"},
                                                   {}},
                                           PinCase{"AFileRemoved",
                                                   [](const fs::path& e) { fs::remove(e / "lib" / "helper.py"); },
                                                   S::changed,
                                                   {},
                                                   {},
                                                   {"lib/helper.py"}},
                                           PinCase{"AFileBecameALink",
                                                   [](const fs::path& e) {
                                                       fs::remove(e / "plugin.py");
                                                       fs::create_symlink("/etc/hostname", e / "plugin.py");
                                                   },
                                                   S::changed,
                                                   {"plugin.py"},
                                                   {},
                                                   {}},
                                           PinCase{"TheEntryIsGone",
                                                   [](const fs::path& e) { fs::remove_all(e); },
                                                   S::changed,
                                                   {},
                                                   {},
                                                   {"lib/helper.py", "plugin.py"}}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(PluginLock, AnEntryNotInTheLockIsNotPinned) {
    TempDir dir;
    write_file(dir / "by_hand.py", "");
    EXPECT_EQ(check_pin(Lock{}, dir.path(), "by_hand.py").state, PinCheck::State::not_pinned);
}

// The copy out of the fence's reach decides; the one in functions/ is read only without it.
TEST(PluginLock, TheGuardCopyDecides) {
    TempDir dir;
    const test::ScopedEnvironment xdg("XDG_CONFIG_HOME", (dir / "xdg").string());
    const fs::path functions = dir / "functions";
    fs::create_directories(functions);
    Lock lock;
    lock.entries["a.py"] = {"src", "rev", {{"a.py", "00"}}};
    write_lock(functions, lock);
    write_file(functions / "plugins.lock", R"({"version": 1, "entries": {}})");
    EXPECT_TRUE(read_lock(functions).entries.contains("a.py"));
    fs::remove_all(dir / "xdg");
    EXPECT_FALSE(read_lock(functions).entries.contains("a.py"));
    write_file(functions / "plugins.lock", "{");
    EXPECT_THROW(read_lock(functions), std::runtime_error);
}

// A lock in functions/ is outside text: an entry name in it that leads out of the folder makes
// it unreadable, so that no action walks there by that name.
TEST(PluginLock, AnEntryNameLeadingOutOfTheFolderIsRefused) {
    TempDir dir;
    const test::ScopedEnvironment xdg("XDG_CONFIG_HOME", (dir / "xdg").string());
    const fs::path functions = dir / "functions";
    fs::create_directories(functions);
    for (const char* name : {"../outside", "/etc", "a/b", "..", "plugins.lock", ""}) {
        write_file(functions / "plugins.lock", std::string(R"({"version": 1, "entries": {")") + name +
                                                   R"(": {"source": "s", "revision": "r", "files": {}}}})");
        EXPECT_THROW(read_lock(functions), std::runtime_error) << name;
    }
    write_file(functions / "plugins.lock",
               R"({"version": 1, "entries": {"tool.py": {"source": "s", "revision": "r", "files": {}}}})");
    EXPECT_TRUE(read_lock(functions).entries.contains("tool.py"));
}

// What the loader read from the descriptor it loads must be what is pinned: the check by path
// came earlier, and a file swapped in after it would run unpinned.
TEST(PluginLock, TheCodeAboutToLoadMustBeThePinnedOne) {
    LoadingLock pins;
    pins.lock.emplace();
    pins.lock->entries["tool.py"] = {"s", "r", {{"tool.py", sha256_hex("pinned")}}};
    pins.lock->entries["pkg"] = {"s", "r", {{"plugin.py", "link:real.py"}, {"real.py", sha256_hex("x")}}};
    EXPECT_NO_THROW(refuse_changed_code(pins, "tool.py", "tool.py", "pinned"));
    EXPECT_THROW(refuse_changed_code(pins, "tool.py", "tool.py", "swapped in"), PluginError);
    EXPECT_THROW(refuse_changed_code(pins, "pkg", "plugin.so", "not recorded"), PluginError);
    EXPECT_NO_THROW(refuse_changed_code(pins, "pkg", "plugin.py", "what the link leads to"));
    EXPECT_NO_THROW(refuse_changed_code(pins, "by_hand.py", "by_hand.py", "anything"));
}

// A plug-in may write functions/: a link planted at the lock's temporary name is not written
// through when the manager writes the lock.
TEST(PluginLock, WritingDoesNotFollowALinkAtTheTemporaryName) {
    TempDir dir;
    const test::ScopedEnvironment xdg("XDG_CONFIG_HOME", (dir / "xdg").string());
    const fs::path functions = dir / "functions";
    fs::create_directories(functions);
    write_file(dir / "bashrc", "the user's own\n");
    fs::create_symlink(dir / "bashrc", functions / "plugins.lock.new");
    Lock lock;
    lock.entries["a.py"] = {"src", "rev", {{"a.py", "00"}}};
    write_lock(functions, lock);
    EXPECT_EQ(test::read_file(dir / "bashrc"), "the user's own\n");
    EXPECT_FALSE(fs::is_symlink(functions / "plugins.lock"));
    fs::remove_all(dir / "xdg");
    EXPECT_TRUE(read_lock(functions).entries.contains("a.py"));
}

struct GitCase {
    const char* name;
    const char* source;
    bool git;
    friend void PrintTo(const GitCase& c, std::ostream* os) { *os << c.name; }
};

class GitSources : public ::testing::TestWithParam<GitCase> {};

TEST_P(GitSources, AreTheUrlsEndingInGitWithARevision) {
    EXPECT_EQ(is_git_source(GetParam().source), GetParam().git) << GetParam().source;
}

INSTANTIATE_TEST_SUITE_P(
    PluginSource, GitSources,
    ::testing::Values(GitCase{"HttpsWithABranch", "https://example.org/class/tools.git@main", true},
                      GitCase{"FolderWithASlashInTheBranch", "/home/me/tools.git@feature/x", true},
                      GitCase{"SlashBeforeTheRevision", "tools.git/@v1", true},
                      GitCase{"UserInTheUrlIsNoRevision", "https://me@example.org/tools.git", false},
                      GitCase{"AFileOverHttps", "https://example.org/p.py", false},
                      GitCase{"NoGitSuffix", "tools@v1", false}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace coursekit::front
