// Signing in with the browser's session: `coursekit sign-in --from-browser` and @BROWSER at the
// cookie prompt, from profiles made here as the browsers leave them (real SQLite stores, values
// sealed the browsers' way), against the local platform, then a `run` by the saved cookie.
#include "Workspace.h"
#include "net/RequestLayer.h"
#include "support/BrowserProfiles.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <memory>

namespace coursekit::test {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::Not;

// Another site's cookie, in every profile: it must never reach the program or the wire.
const StoredCookie tracker{".tracker.example", "tracker", "ELSEWHERE"};
// The platform's, but expired.
const StoredCookie stale{".demo.localhost", "stale_session", "EXPIRED", earlier()};

std::vector<StoredCookie> with_others(std::vector<StoredCookie> cookies) {
    cookies.push_back(tracker);
    cookies.push_back(stale);
    return cookies;
}

// A Chromium row whose value no key opens: reading it at all would end the sign-in.
void add_unopenable_row(const fs::path& database, const std::string& host) {
    const SqliteDb db(database);
    db.exec("INSERT INTO cookies SELECT creation_utc + 1000, '" + host +
            "', '', 'foreign', '', X'763131ffff', path, expires_utc, is_secure, is_httponly, last_access_utc, "
            "has_expires, is_persistent, priority, samesite, source_scheme, source_port, last_update_utc FROM cookies "
            "LIMIT 1");
}

struct BrowserWorkspace : Workspace {
    BrowserWorkspace() {
        fs::create_directories(home());
        fs::create_directories(xdg());
        env["HOME"] = home().string();
    }
    const std::string live = session_cookie(demo_account);
    // A home of its own: the working folder may be no ancestor of it.
    TempDir home_dir;
    fs::path home() const { return home_dir.path() / "home"; }
    fs::path firefox() const { return home() / ".mozilla" / "firefox"; }
    fs::path chromium(const std::string& folder = "chromium") const { return xdg() / folder; }
    void use_keyring(const std::string& item) {
        env["LD_LIBRARY_PATH"] = COURSEKIT_SECRET_STAND_IN_DIR;
        if (!item.empty()) env["COURSEKIT_TEST_KEYRING"] = item;
    }
    RunResult command(std::vector<std::string> args, const std::string& input = "") const {
        auto environment = env;
        environment["XDG_CONFIG_HOME"] = xdg().string();
        fs::path program = build_dir() / "coursekit";
        if (!launcher.empty()) {
            args.insert(args.begin(), program.string());
            args.insert(args.begin(), launcher.begin() + 1, launcher.end());
            program = launcher.front();
        }
        return run_program(program, {.cwd = path(), .input = input, .env = environment, .args = std::move(args)});
    }
    // A program that starts the one given after it (a desktop session, say).
    std::vector<std::string> launcher;
};

// The live session of the demo account as a browser stores it: each cookie for the platform's
// domain.
std::vector<StoredCookie> platform_cookies(const BrowserWorkspace& ws, const std::string& value_suffix = "") {
    std::vector<StoredCookie> out;
    for (const auto& pair : cookie_pairs(ws.live))
        out.push_back({".demo.localhost", pair.name, pair.value + value_suffix, later()});
    return out;
}

void write_profiles_ini(const BrowserWorkspace& ws, const std::string& text) {
    fs::create_directories(ws.firefox());
    write_file(ws.firefox() / "profiles.ini", text);
}

// Two profiles, the installation's default the second: only that one holds the session.
void firefox_two_profiles(BrowserWorkspace& ws) {
    write_profiles_ini(ws,
                       "[Install4F96D1932A9F858E]\nDefault=b2.工作\nLocked=1\n\n"
                       "[Profile1]\nName=工作\nIsRelative=1\nPath=b2.工作\n\n"
                       "[Profile0]\nName=default\nIsRelative=1\nPath=a1.default\nDefault=1\n\n"
                       "[General]\nStartWithLastProfile=1\nVersion=2\n");
    write_firefox_cookies(ws.firefox() / "a1.default", {tracker});
    write_firefox_cookies(ws.firefox() / "b2.工作", with_others(platform_cookies(ws)));
}

struct StoreCase {
    const char* name;
    std::function<void(BrowserWorkspace&)> make;
    const char* choice;
    const char* shown;  // the profile as the log names it
    friend void PrintTo(const StoreCase& c, std::ostream* os) { *os << c.name; }
};

class BrowserStores : public ::testing::TestWithParam<StoreCase> {
protected:
    void SetUp() override { install_test_accounts(); }
};

// Signs in from the browser with `choice`, then runs by the saved cookie; what was read is the
// platform's live session alone, and the browser's files are as they were.
void expect_sign_in_and_run(BrowserWorkspace& ws, const std::string& choice, const std::string& shown) {
    const auto profile_before = folder_contents(ws.home());
    const auto xdg_before = folder_contents(ws.xdg());
    server().clear_requests();

    const auto r = ws.command({"sign-in", "--from-browser", choice});
    ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
    EXPECT_THAT(r.out, HasSubstr("的配置“" + shown + "”读取 "));
    EXPECT_THAT(r.out, HasSubstr("| SUCCESS | 恭喜你 10001,登录成功"));
    EXPECT_THAT(r.out, HasSubstr("Cookie 已加密保存"));

    // The saved cookie is the platform's session: nothing of another site, nothing expired.
    const std::string config = ws.config();
    ASSERT_THAT(config, HasSubstr("cookie: sealed:v1:"));
    const auto start = config.find("sealed:v1:");
    const std::string saved = ws.unseal(config.substr(start, config.find_first_of("\"\n", start) - start));
    for (const auto& c : platform_cookies(ws)) EXPECT_THAT(saved, HasSubstr(c.name + "=" + c.value + ";"));
    EXPECT_THAT(saved, Not(HasSubstr("tracker")));
    EXPECT_THAT(saved, Not(HasSubstr("stale_session")));
    for (const auto& request : server().requests())
        for (const auto& cookie : request.headers_named("Cookie")) {
            EXPECT_THAT(cookie, Not(HasSubstr("ELSEWHERE")));
            EXPECT_THAT(cookie, Not(HasSubstr("EXPIRED")));
        }

    // The browser's files are as they were, and no copy is left in the run's folder.
    EXPECT_EQ(folder_contents(ws.home()), profile_before);
    auto xdg_after = folder_contents(ws.xdg());
    std::erase_if(xdg_after, [](const auto& f) { return f.first.starts_with("coursekit"); });  // the seal key
    EXPECT_EQ(xdg_after, xdg_before);

    // Nobody is needed from now on.
    ws.launcher.clear();
    ws.add_plugin("probe.so", "tp_probe");
    const auto run = ws.command({"run", "probe"});
    EXPECT_EQ(run.exit_code, 0) << run.out << run.err;
    EXPECT_THAT(run.out, HasSubstr("| INFO | 探针运行第 1 次: 10001 有 4 门课程"));
}

TEST_P(BrowserStores, SignInSavesTheSessionAndRunSignsInByIt) {
    BrowserWorkspace ws;
    GetParam().make(ws);
    expect_sign_in_and_run(ws, GetParam().choice, GetParam().shown);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, BrowserStores,
    ::testing::Values(
        StoreCase{"FirefoxInstallationDefault", firefox_two_profiles, "firefox", "工作"},
        StoreCase{"FirefoxProfileByName",
                  [](BrowserWorkspace& ws) {
                      write_profiles_ini(ws,
                                         "[Profile0]\nName=default\nIsRelative=1\nPath=a1.default\nDefault=1\n\n"
                                         "[Profile1]\nName=课程\nIsRelative=1\nPath=c3.course\n");
                      write_firefox_cookies(ws.firefox() / "a1.default", {tracker});
                      write_firefox_cookies(ws.firefox() / "c3.course", with_others(platform_cookies(ws)));
                  },
                  "firefox:课程", "课程"},
        StoreCase{"ChromiumWithHostDigest",
                  [](BrowserWorkspace& ws) {
                      const auto profile = ws.chromium() / "Default";
                      write_chromium_cookies(profile, ChromiumStore{}, with_others(platform_cookies(ws)));
                      add_unopenable_row(profile / "Cookies", ".tracker.example");
                  },
                  "chromium", "Default"},
        StoreCase{"ChromiumBeforeHostDigest",
                  [](BrowserWorkspace& ws) {
                      write_chromium_cookies(ws.chromium() / "Default" / "Network",
                                             ChromiumStore{18, ChromiumSeal::v10_linux, ""},
                                             with_others(platform_cookies(ws)));
                      fs::rename(ws.chromium() / "Default" / "Network" / "Cookies",
                                 ws.chromium() / "Default" / "Cookies");
                  },
                  "chromium", "Default"},
        StoreCase{"ChromeUnderTheKeyring",
                  [](BrowserWorkspace& ws) {
                      ws.use_keyring("chrome=k3yr1ng-pa55");
                      const ChromiumStore store{24, ChromiumSeal::v11_linux, "k3yr1ng-pa55"};
                      write_chromium_cookies(ws.chromium("google-chrome") / "Default" / "Network", store,
                                             with_others(platform_cookies(ws)));
                  },
                  "chrome", "Default"},
        StoreCase{"BraveProfileByItsShownName",
                  [](BrowserWorkspace& ws) {
                      const auto data = ws.chromium("BraveSoftware/Brave-Browser");
                      write_chromium_cookies(data / "Default", ChromiumStore{}, {tracker});
                      write_chromium_cookies(data / "Profile 1", ChromiumStore{}, with_others(platform_cookies(ws)));
                      write_file(data / "Local State",
                                 R"({"profile":{"info_cache":{"Default":{"name":"个人"},"Profile 1":{"name":"学校"}},)"
                                 R"("last_used":"Default"}})");
                  },
                  "brave:学校", "Profile 1"},
        StoreCase{"FirefoxWithTheNewestCookieOnlyInItsJournal",
                  [](BrowserWorkspace& ws) {
                      // The browser keeps the database open in WAL mode: the live values are in
                      // the -wal file alone, the database itself holds outdated ones.
                      write_profiles_ini(ws, "[Profile0]\nName=default\nIsRelative=1\nPath=w.default\nDefault=1\n");
                      write_firefox_cookies(ws.firefox() / "w.default", with_others(platform_cookies(ws, "-old")));
                      static std::unique_ptr<SqliteDb> browser;
                      browser = std::make_unique<SqliteDb>(ws.firefox() / "w.default" / "cookies.sqlite");
                      browser->exec("PRAGMA journal_mode = WAL");
                      browser->exec("PRAGMA wal_autocheckpoint = 0");
                      browser->exec("DELETE FROM moz_cookies WHERE value LIKE '%-old'");
                      insert_firefox_cookies(*browser, platform_cookies(ws));
                      ASSERT_TRUE(fs::file_size(ws.firefox() / "w.default" / "cookies.sqlite-wal") > 0);
                  },
                  "firefox", "default"},
        StoreCase{"ChromiumLockedByTheRunningBrowser",
                  [](BrowserWorkspace& ws) {
                      const auto profile = ws.chromium() / "Default";
                      write_chromium_cookies(profile, ChromiumStore{}, with_others(platform_cookies(ws)));
                      static std::unique_ptr<SqliteDb> browser;
                      browser = std::make_unique<SqliteDb>(profile / "Cookies");
                      browser->exec("PRAGMA locking_mode = EXCLUSIVE");
                      browser->exec("BEGIN EXCLUSIVE");
                      browser->exec("UPDATE meta SET value = value WHERE key = 'version'");
                  },
                  "chromium", "Default"}),
    [](const auto& info) { return std::string(info.param.name); });

struct FailureCase {
    const char* name;
    std::function<void(BrowserWorkspace&)> make;
    const char* choice;
    const char* sentence;
    friend void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.name; }
};

class BrowserFailures : public ::testing::TestWithParam<FailureCase> {
protected:
    void SetUp() override { install_test_accounts(); }
};

TEST_P(BrowserFailures, SayWhichBrowserAndProfileAndWhatToDo) {
    BrowserWorkspace ws;
    GetParam().make(ws);
    const std::string config = ws.config();
    const auto r = ws.command({"sign-in", "--from-browser", GetParam().choice});
    EXPECT_EQ(r.exit_code, 1) << r.out << r.err;
    EXPECT_THAT(r.out, HasSubstr("| ERROR | " + std::string(GetParam().sentence))) << r.out << r.err;
    EXPECT_THAT(r.out, Not(HasSubstr("登录成功")));
    EXPECT_EQ(ws.config(), config);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, BrowserFailures,
    ::testing::Values(
        FailureCase{"SeveralProfilesAndNoDefault",
                    [](BrowserWorkspace& ws) {
                        write_profiles_ini(ws,
                                           "[Profile0]\nName=甲\nIsRelative=1\nPath=a.甲\n\n"
                                           "[Profile1]\nName=乙\nIsRelative=1\nPath=b.乙\n");
                        write_firefox_cookies(ws.firefox() / "a.甲", platform_cookies(ws));
                        write_firefox_cookies(ws.firefox() / "b.乙", platform_cookies(ws));
                    },
                    "firefox", "Firefox 有多个配置（“甲”、“乙”），没有默认的一个：请写出要用的配置，如 firefox:甲"},
        FailureCase{"NoCookieOfThePlatform",
                    [](BrowserWorkspace& ws) {
                        write_profiles_ini(ws, "[Profile0]\nName=default\nIsRelative=1\nPath=p\nDefault=1\n");
                        write_firefox_cookies(ws.firefox() / "p", {tracker, stale});
                    },
                    "firefox", "Firefox 的配置“default”中没有平台的 Cookie（或都已过期）：请先在该浏览器中登录平台"},
        FailureCase{"UnknownSchema",
                    [](BrowserWorkspace& ws) {
                        write_profiles_ini(ws, "[Profile0]\nName=default\nIsRelative=1\nPath=p\nDefault=1\n");
                        fs::create_directories(ws.firefox() / "p");
                        SqliteDb(ws.firefox() / "p" / "cookies.sqlite")
                            .exec("CREATE TABLE moz_cookies (id INTEGER PRIMARY KEY, name TEXT, host TEXT)");
                    },
                    "firefox", "Firefox 的配置“default”的 Cookie 数据库结构不认识"},
        FailureCase{"NotADatabase",
                    [](BrowserWorkspace& ws) {
                        fs::create_directories(ws.chromium() / "Default");
                        write_file(ws.chromium() / "Default" / "Cookies", std::string(4096, 'x'));
                    },
                    "chromium", "Chromium 的配置“Default”的 Cookie 数据库无法读取"},
        FailureCase{"NoKeyringService",
                    [](BrowserWorkspace& ws) {
                        ws.use_keyring("");
                        write_chromium_cookies(ws.chromium() / "Default", {24, ChromiumSeal::v11_linux, "pw"},
                                               platform_cookies(ws));
                    },
                    "chromium",
                    "Chromium 的 Cookie 用桌面钥匙环加密，但没有找到钥匙环服务（Chromium 的配置“Default”）"},
        FailureCase{"NoDesktopSession",
                    [](BrowserWorkspace& ws) {
                        // libsecret itself, where installed, finds no session bus to ask.
                        ws.env["DBUS_SESSION_BUS_ADDRESS"] = "unix:path=" + (ws.dir / "no-bus").string();
                        write_chromium_cookies(ws.chromium() / "Default", {24, ChromiumSeal::v11_linux, "pw"},
                                               platform_cookies(ws));
                    },
                    "chromium",
                    "Chromium 的 Cookie 用桌面钥匙环加密，但没有找到钥匙环服务（Chromium 的配置“Default”）"},
        FailureCase{"KeyringWithoutTheBrowsersPassword",
                    [](BrowserWorkspace& ws) {
                        ws.use_keyring("chromium=another");
                        write_chromium_cookies(ws.chromium() / "Default", {24, ChromiumSeal::v11_linux, "pw"},
                                               platform_cookies(ws));
                    },
                    "chromium", "Chromium 的配置“Default”中的平台 Cookie 无法解密（钥匙环中的密码与加密时的不同）"},
        FailureCase{"ExpiredSession",
                    [](BrowserWorkspace& ws) {
                        write_chromium_cookies(ws.chromium() / "Default", ChromiumStore{},
                                               platform_cookies(ws, "-gone"));
                    },
                    "chromium", "Cookie失效，请重新获取：浏览器中的平台会话已过期"},
        FailureCase{"NoSuchBrowserInstalled", [](BrowserWorkspace&) {}, "edge", "没有找到 Edge 的用户数据文件夹"},
        FailureCase{"NoSuchProfile", firefox_two_profiles, "firefox:学校",
                    "Firefox 没有名为“学校”的配置（有 “工作”、“default”）"}),
    [](const auto& info) { return std::string(info.param.name); });

class BrowserWord : public ::testing::Test {
protected:
    void SetUp() override { install_test_accounts(); }
};

// The desktop's own Secret Service: a session bus and GNOME Keyring of the test's own, holding
// the browser's password as the browser stores it, read through the real libsecret.
TEST_F(BrowserWord, ChromiumUnderTheDesktopsSecretService) {
    if (!fs::exists("/usr/bin/gnome-keyring-daemon") || !fs::exists("/usr/bin/secret-tool") ||
        !fs::exists("/usr/bin/dbus-run-session"))
        GTEST_SKIP() << "no gnome-keyring, secret-tool or dbus-run-session (scripts/bootstrap installs them)";
    BrowserWorkspace ws;
    const fs::path desktop = ws.dir / "desktop";
    fs::create_directories(desktop / "run");
    fs::permissions(desktop / "run", fs::perms::owner_all);
    // The keyring lives in a home of its own, so that the profile's home stays as it was.
    ws.launcher = {"/usr/bin/env",
                   "HOME=" + desktop.string(),
                   "XDG_RUNTIME_DIR=" + (desktop / "run").string(),
                   "/usr/bin/dbus-run-session",
                   "--",
                   "/bin/sh",
                   "-c",
                   "printf unlock | gnome-keyring-daemon --unlock --components=secrets >/dev/null && "
                   "printf 'Ch4mber-pa55' | secret-tool store --label='Chromium Safe Storage' application chromium "
                   "&& HOME=\"$PROFILE_HOME\" exec \"$@\"",
                   "desktop"};
    ws.env["PROFILE_HOME"] = ws.home().string();
    write_chromium_cookies(ws.chromium() / "Default", {24, ChromiumSeal::v11_linux, "Ch4mber-pa55"},
                           with_others(platform_cookies(ws)));
    expect_sign_in_and_run(ws, "chromium", "Default");
}

TEST_F(BrowserWord, AnUnknownBrowserOrNoneIsNamedAsSuch) {
    BrowserWorkspace ws;
    const auto r = ws.command({"sign-in", "--from-browser", "netscape"});
    EXPECT_EQ(r.exit_code, 2);
    EXPECT_THAT(r.err, HasSubstr("不认识的浏览器“netscape”：可以写 firefox、librewolf、waterfox、chromium"));
    const auto none = ws.command({"sign-in"});
    EXPECT_EQ(none.exit_code, 2);
    EXPECT_THAT(none.err, HasSubstr("--from-browser"));
}

// At the dialogue's cookie prompt; behind the fence (a sign-in anew from the menu, after the
// plug-ins loaded) the program reads no browser's files.
TEST_F(BrowserWord, AtTheCookiePromptSignsInAndIsRefusedOncePluginsMayLoad) {
    BrowserWorkspace ws;
    firefox_two_profiles(ws);
    const auto r = ws.run("\n2\n@firefox\n1\n2\n@firefox\n");
    EXPECT_THAT(r.out, HasSubstr("；已在浏览器中登录平台时，也可以输入 @firefox、@chrome 等"));
    EXPECT_THAT(r.out, HasSubstr("已从 Firefox 的配置“工作”读取 "));
    EXPECT_THAT(r.out, HasSubstr("| SUCCESS | 恭喜你 10001,登录成功"));
    EXPECT_THAT(r.out, HasSubstr("| ERROR | 插件载入之后不再读取浏览器的文件"));
    EXPECT_EQ(count(r.out, "登录成功"), 1u);
}

}  // namespace
}  // namespace coursekit::test
