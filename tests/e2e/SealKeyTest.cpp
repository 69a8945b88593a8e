// The seal key is used only while it is the user's alone, as ssh uses a private key; a key that
// cannot be used when saving is named with its fix, the menu comes back, and config.yml stays
// whole.
#include "Workspace.h"
#include "config/Seal.h"
#include "config/Yaml.h"

#include <coursekit/config.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>

namespace coursekit {
namespace {
using namespace test;
using ::testing::HasSubstr;
using ::testing::Not;
namespace fs = std::filesystem;

// Where the key lives: under XDG_CONFIG_HOME outside the home folder, or in $HOME/.config.
struct Place {
    Place(const fs::path& workspace, bool under_home) : root(workspace) {
        if (under_home) {
            home = root / "home";
            config = home / ".config";
            env = {{"HOME", home.string()}, {"XDG_CONFIG_HOME", ""}};
        } else {
            config = root / "xdg";
            env = {{"XDG_CONFIG_HOME", config.string()}};
        }
        folder = config / "coursekit";
        key = folder / "seal.key";
    }
    fs::path root, home, config, folder, key;
    std::map<std::string, std::string> env;  // for the program
};

// `text` with {key}, {dir} (the key's folder), {config}, {home} and {root} filled in.
std::string with_paths(std::string text, const Place& p) {
    const std::pair<std::string_view, fs::path> names[] = {
        {"{key}", p.key}, {"{dir}", p.folder}, {"{config}", p.config}, {"{home}", p.home}, {"{root}", p.root}};
    for (const auto& [name, path] : names)
        for (auto at = text.find(name); at != std::string::npos; at = text.find(name, at))
            text.replace(at, name.size(), path.string());
    return text;
}

std::string octal(unsigned mode) {
    char text[8];
    std::snprintf(text, sizeof text, "%04o", mode);
    return text;
}

void give_to_nobody(const fs::path& p) {
    ASSERT_EQ(::lchown(p.c_str(), unprivileged_uid(), unprivileged_gid()), 0) << p;
}

const std::string move_key_away = "请将它移走（mv {key} {key}.old），下次保存时会生成新的密钥";

std::string key_refusal(const std::string& what, const std::string& fix) {
    return "Cookie 密钥文件 {key} 不安全，已拒绝使用: " + what + "；" + fix;
}

std::string folder_refusal(const std::string& folder, unsigned mode) {
    return key_refusal("文件夹 " + folder + " 的权限为 " + octal(mode) + "，除所有者以外的用户也可以改写其中的内容",
                       "请执行 chmod go-w " + folder);
}

std::string nobodys_folder(const std::string& folder) {
    return key_refusal("文件夹 " + folder + " 属于用户 nobody（uid 65534），不属于您，也不属于 root",
                       "请执行 chown root " + folder + "，或用 XDG_CONFIG_HOME 指定属于您的文件夹");
}

// A live cookie saved sealed with auto-sign on; each case then spoils the key or its folders,
// and the start shows whether the saved cookie was used.
class KeyAtStart : public ::testing::Test {
protected:
    void SetUp() override { install_test_accounts(); }

    // The key's place is a folder of its own, so that spoiling a folder on the key's way leaves
    // the working folder, where platform.yml is, as it was (and the working folder is no
    // ancestor of the home folder, where plug-ins may not write).
    void save_cookie(bool under_home) {
        place.emplace(keys.path(), under_home);
        const ScopedEnvironment key("XDG_CONFIG_HOME", place->config);
        std::string c = test_config("");
        c.replace(c.find("cookie: \"\""), 10, "cookie: " + seal::seal(session_cookie(demo_account)));
        write_file(ws.dir / "config.yml", c);
    }

    // Owner and group cases need root to hand files to another user.
    static bool can_chown() { return ::getuid() == 0; }

    void expect_start(const char* refusal) const {
        const auto r = run_program(build_dir() / "coursekit", {.cwd = ws.path(), .input = "\n", .env = place->env});
        if (!refusal) {
            EXPECT_THAT(r.out, HasSubstr("| SUCCESS | 恭喜你 10001,登录成功\n")) << r.out << r.err;
            EXPECT_THAT(r.out, Not(HasSubstr("Cookie 密钥文件")));
            return;
        }
        EXPECT_THAT(r.out, HasSubstr("| ERROR | " + with_paths(refusal, *place) + "\n")) << r.out << r.err;
        EXPECT_THAT(r.out, HasSubstr("| ERROR | 本地Cookie错误，即将进入常规登录...\n\n请输入您的用户名(手机号):"));
        EXPECT_THAT(r.out, Not(HasSubstr("登录成功")));
    }

    Workspace ws{test_config("")};
    TempDir keys;
    std::optional<Place> place;
};

// The key file's mode: only its owner may read or write it.
struct ModeCase {
    unsigned mode;
    bool refused;
    friend void PrintTo(const ModeCase& c, std::ostream* os) { *os << octal(c.mode); }
};

class KeyFileModes : public KeyAtStart, public ::testing::WithParamInterface<ModeCase> {};

TEST_P(KeyFileModes, OnlyAPrivateKeyIsUsed) {
    save_cookie(false);
    ASSERT_EQ(::chmod(place->key.c_str(), GetParam().mode), 0);
    const std::string refusal =
        key_refusal("权限为 " + octal(GetParam().mode) + "，除您以外的用户也可以访问", "请执行 chmod 600 {key}");
    expect_start(GetParam().refused ? refusal.c_str() : nullptr);
}

INSTANTIATE_TEST_SUITE_P(Cases, KeyFileModes,
                         ::testing::Values(ModeCase{0644, true}, ModeCase{0640, true}, ModeCase{0620, true},
                                           ModeCase{0610, true}, ModeCase{0604, true}, ModeCase{0602, true},
                                           ModeCase{0601, true}, ModeCase{0606, true}, ModeCase{0660, true},
                                           ModeCase{0600, false}, ModeCase{0400, false}),
                         [](const auto& info) { return "Mode" + octal(info.param.mode); });

// What a case does to the key file or its folders, and the refusal it expects (none: the key is
// used).
struct SpoilCase {
    const char* name;
    void (*spoil)(const Place&);
    std::string refusal;  // with the placeholders of with_paths
    bool under_home = false;
    bool needs_root = false;
    friend void PrintTo(const SpoilCase& c, std::ostream* os) { *os << c.name; }
};

std::string case_name(const ::testing::TestParamInfo<SpoilCase>& info) { return info.param.name; }

class SpoiledKey : public KeyAtStart, public ::testing::WithParamInterface<SpoilCase> {
protected:
    void check() {
        if (GetParam().needs_root && !can_chown()) GTEST_SKIP() << "needs root to give a file to another user";
        save_cookie(GetParam().under_home);
        GetParam().spoil(*place);
        if (HasFatalFailure() || IsSkipped()) return;
        expect_start(GetParam().refusal.empty() ? nullptr : GetParam().refusal.c_str());
    }
};

// Whose the key file is: the user's own, whatever its group.
class KeyFileOwners : public SpoiledKey {};
TEST_P(KeyFileOwners, OnlyTheUsersOwnKeyIsUsed) { check(); }

INSTANTIATE_TEST_SUITE_P(
    Cases, KeyFileOwners,
    ::testing::Values(SpoilCase{"AnotherUser", [](const Place& p) { give_to_nobody(p.key); },
                                key_refusal("它属于用户 nobody（uid 65534），不是您的", move_key_away), false, true},
                      SpoilCase{
                          "TheUserWithAnotherGroup",
                          [](const Place& p) { ASSERT_EQ(::chown(p.key.c_str(), ::getuid(), unprivileged_gid()), 0); },
                          "", false, true}),
    case_name);

// A key that is not a regular file: a link or a special file may lead anywhere.
class KeyFileKinds : public SpoiledKey {};
TEST_P(KeyFileKinds, OnlyARegularFileIsUsed) { check(); }

std::string not_regular(const std::string& kind) {
    return key_refusal("它是" + kind + "，不是普通文件", move_key_away);
}

INSTANTIATE_TEST_SUITE_P(Cases, KeyFileKinds,
                         ::testing::Values(SpoilCase{"LinkToAGoodKey",
                                                     [](const Place& p) {
                                                         fs::rename(p.key, p.folder / "real.key");
                                                         fs::create_symlink("real.key", p.key);
                                                     },
                                                     not_regular("符号链接")},
                                           SpoilCase{"Fifo",
                                                     [](const Place& p) {
                                                         fs::remove(p.key);
                                                         ASSERT_EQ(::mkfifo(p.key.c_str(), 0600), 0);
                                                     },
                                                     not_regular("命名管道")},
                                           SpoilCase{"Folder",
                                                     [](const Place& p) {
                                                         fs::remove(p.key);
                                                         ASSERT_EQ(::mkdir(p.key.c_str(), 0700), 0);
                                                     },
                                                     not_regular("文件夹")},
                                           SpoilCase{"Socket",
                                                     [](const Place& p) {
                                                         fs::remove(p.key);
                                                         sockaddr_un address{};
                                                         address.sun_family = AF_UNIX;
                                                         ASSERT_LT(p.key.string().size(), sizeof address.sun_path);
                                                         std::strcpy(address.sun_path, p.key.c_str());
                                                         const int s = ::socket(AF_UNIX, SOCK_STREAM, 0);
                                                         ASSERT_GE(s, 0);
                                                         const int bound =
                                                             ::bind(s, reinterpret_cast<const sockaddr*>(&address),
                                                                    sizeof address);
                                                         ::close(s);
                                                         ASSERT_EQ(bound, 0);
                                                     },
                                                     not_regular("套接字")},
                                           SpoilCase{"CharacterDevice",
                                                     [](const Place& p) {
                                                         fs::remove(p.key);
                                                         if (::mknod(p.key.c_str(), S_IFCHR | 0600, makedev(1, 3)) != 0)
                                                             GTEST_SKIP() << "mknod is not allowed here";
                                                     },
                                                     not_regular("字符设备")}),
                         case_name);

// The folders from the key's own up to the home folder, or to / outside it: the user's or root's,
// and writable by their owner alone (a root-owned sticky folder above the key's own excepted).
class KeyFolders : public SpoiledKey {};
TEST_P(KeyFolders, OnlyFoldersThatOthersCannotChangeAreTrusted) { check(); }

INSTANTIATE_TEST_SUITE_P(
    Cases, KeyFolders,
    ::testing::Values(
        SpoilCase{"KeyFolderGroupWritable", [](const Place& p) { fs::permissions(p.folder, fs::perms(0770)); },
                  folder_refusal("{dir}", 0770)},
        SpoilCase{"KeyFolderOthersWritable", [](const Place& p) { fs::permissions(p.folder, fs::perms(0703)); },
                  folder_refusal("{dir}", 0703)},
        SpoilCase{"KeyFolderStickyAndWorldWritable",
                  [](const Place& p) { fs::permissions(p.folder, fs::perms(01777)); }, folder_refusal("{dir}", 01777)},
        SpoilCase{"KeyFolderReadableByAll", [](const Place& p) { fs::permissions(p.folder, fs::perms(0755)); }, ""},
        SpoilCase{"KeyFolderOfAnotherUser", [](const Place& p) { give_to_nobody(p.folder); }, nobodys_folder("{dir}"),
                  false, true},
        SpoilCase{"ParentGroupWritable", [](const Place& p) { fs::permissions(p.config, fs::perms(0775)); },
                  folder_refusal("{config}", 0775)},
        SpoilCase{"ParentOthersWritable", [](const Place& p) { fs::permissions(p.config, fs::perms(0757)); },
                  folder_refusal("{config}", 0757)},
        SpoilCase{"ParentOfAnotherUser", [](const Place& p) { give_to_nobody(p.config); }, nobodys_folder("{config}"),
                  false, true},
        SpoilCase{"ParentStickyOwnedByRoot", [](const Place& p) { fs::permissions(p.config, fs::perms(01777)); }, "",
                  false, true},  // root's when the suite runs as root
        SpoilCase{"FolderFurtherUpWorldWritable", [](const Place& p) { fs::permissions(p.root, fs::perms(0777)); },
                  folder_refusal("{root}", 0777)},
        SpoilCase{"HomeGroupWritable", [](const Place& p) { fs::permissions(p.home, fs::perms(0775)); },
                  folder_refusal("{home}", 0775), true},
        SpoilCase{"ConfigInHomeWorldWritable", [](const Place& p) { fs::permissions(p.config, fs::perms(0777)); },
                  folder_refusal("{config}", 0777), true},
        SpoilCase{"AboveHomeWorldWritable", [](const Place& p) { fs::permissions(p.root, fs::perms(0777)); }, "",
                  true}),
    case_name);

// A key that cannot be used when saving: the cause and its fix on the user log and the menu
// again, with config.yml as it was; a second choice saves the rest, the cookie as the file had it.
struct SaveCase {
    const char* name;
    void (*prepare)(Workspace&);
    std::string cause;  // with {key} and {dir} of the workspace's key folder
    bool unprivileged = false;
    friend void PrintTo(const SaveCase& c, std::ostream* os) { *os << c.name; }
};

void key_file(Workspace& ws, std::size_t bytes, unsigned mode) {
    fs::create_directories(ws.xdg() / "coursekit");
    write_file(ws.xdg() / "coursekit" / "seal.key", std::string(bytes, 'k'));
    fs::permissions(ws.xdg() / "coursekit" / "seal.key", fs::perms(mode));
}

std::string wrong_length(std::size_t bytes) {
    return "Cookie 密钥文件 {key} 无法使用: 长度为 " + std::to_string(bytes) + " 字节，应为 32 字节；" + move_key_away;
}

class KeyAtSaveTime : public ::testing::TestWithParam<SaveCase> {
protected:
    void SetUp() override {
        install_test_accounts();
        std::string c = test_config("");
        c.replace(c.find("cookie: \"\""), 10, "cookie: stale=1");  // refused at start, then kept
        write_file(ws.dir / "config.yml", c);
        before = ws.config();
        if (GetParam().unprivileged && ::getuid() != 0) GTEST_SKIP() << "needs root to run the program as another user";
        ws.env = {{"XDG_CONFIG_HOME", ws.xdg().string()}};
        GetParam().prepare(ws);
    }
    // Signs in with the password after the stale cookie was refused, then chooses save and leave
    // `saves` times.
    RunResult run(int saves) const {
        std::string input = "\n" + std::string(demo_account.username) + "\n" + demo_account.password + "\n";
        for (int i = 0; i < saves; ++i) input += "2\n";
        if (GetParam().unprivileged) return ws.run(input, true);
        return run_program(build_dir() / "coursekit", {.cwd = ws.path(), .input = input, .env = ws.env});
    }
    std::string error_line() const {
        return "| ERROR | 无法加密保存 Cookie: " + with_paths(GetParam().cause, Place(ws.path(), false)) + "\n";
    }
    Workspace ws;
    std::string before;
};

TEST_P(KeyAtSaveTime, NamesTheFixAndTheMenuComesBack) {
    const auto r = run(1);
    EXPECT_EQ(r.exit_code, 1) << r.out << r.err;  // input ended at the menu
    EXPECT_THAT(r.out, HasSubstr(error_line())) << r.out;
    EXPECT_THAT(r.out, HasSubstr("| INFO | 设置尚未保存。修复后再次选择“保存设置并退出本程序”即可全部保存；"
                                 "不修复而再次选择，将保存其他设置并退出，config.yml 中的 Cookie 保持原样\n"));
    EXPECT_EQ(count(r.out, "\n请输入您要使用功能的序号:"), 2u);
    EXPECT_THAT(r.out, Not(HasSubstr("功能调用失败")));
    EXPECT_EQ(ws.config(), before);
}

TEST_P(KeyAtSaveTime, ASecondChoiceSavesTheRestAndLeaves) {
    const auto r = run(2);
    EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
    EXPECT_EQ(count(r.out, error_line()), 2u) << r.out;
    EXPECT_THAT(r.out, HasSubstr("| INFO | 已保存其他设置，config.yml 中的 Cookie 保持原样\n"));
    EXPECT_NE(ws.config(), before);  // written anew, without the comments
    EXPECT_EQ(load_yaml_file(ws.dir / "config.yml"), parse_yaml(before, "before"));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, KeyAtSaveTime,
    ::testing::Values(
        SaveCase{"NoHomeAndNoConfigFolder",
                 [](Workspace& ws) {
                     ws.env = {{"HOME", ""}, {"XDG_CONFIG_HOME", ""}};
                 },
                 "无法确定 Cookie 密钥文件的位置: 没有设置 HOME，XDG_CONFIG_HOME "
                 "也不是绝对路径；请设置其中之一后重新启动本程序"},
        SaveCase{"KeyFolderNotWritable",
                 [](Workspace& ws) {
                     // The workspace is the user's, so that it can write config.yml; the key folder is not writable.
                     fs::create_directories(ws.xdg() / "coursekit");
                     for (const auto& p : {ws.path(), ws.xdg(), ws.xdg() / "coursekit"}) give_to_nobody(p);
                     fs::permissions(ws.xdg() / "coursekit", fs::perms(0500));
                 },
                 "Cookie 密钥文件 {key} 无法使用: 无法在文件夹 {dir} 中创建密钥: 没有权限；请执行 chmod u+w {dir}",
                 true},
        SaveCase{"EmptyKey", [](Workspace& ws) { key_file(ws, 0, 0600); }, wrong_length(0)},
        SaveCase{"ShortKey", [](Workspace& ws) { key_file(ws, 31, 0600); }, wrong_length(31)},
        SaveCase{"LongKey", [](Workspace& ws) { key_file(ws, 33, 0600); }, wrong_length(33)},
        SaveCase{"KeyReadableByOthers", [](Workspace& ws) { key_file(ws, 32, 0644); },
                 key_refusal("权限为 0644，除您以外的用户也可以访问", "请执行 chmod 600 {key}")}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace coursekit
