// The Chromium family's cookie store on Windows: the AES-256 key in Local State under DPAPI of
// the same user, v10 values under AES-256-GCM, the app-bound v20 values that no other program can
// open, and a database that the running browser holds without sharing it.
#include "TempFolder.h"
#include "browser/Browsers.h"
#include "support/BrowserProfiles.h"
#include "system/Windows.h"

#include <sodium.h>

#include <dpapi.h>
#include <wincrypt.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <ctime>
#include <string>

namespace coursekit {
namespace {

namespace fs = std::filesystem;
using test::ChromiumSeal;
using test::ChromiumStore;
using test::StoredCookie;

std::string base64(std::string_view bytes) {
    std::string out(sodium_base64_encoded_len(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                      sodium_base64_VARIANT_ORIGINAL);
    out.resize(out.size() - 1);
    return out;
}

// As the browser keeps its key: "DPAPI" and the key sealed for this user, in base64.
std::string local_state(const std::string& key) {
    DATA_BLOB in{static_cast<DWORD>(key.size()), reinterpret_cast<BYTE*>(const_cast<char*>(key.data()))};
    DATA_BLOB out{};
    if (!::CryptProtectData(&in, nullptr, nullptr, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &out)) return {};
    const std::string blob(reinterpret_cast<const char*>(out.pbData), out.cbData);
    ::LocalFree(out.pbData);
    return R"({"os_crypt":{"encrypted_key":")" + base64("DPAPI" + blob) + R"("}})";
}

class ChromiumOnWindows : public ::testing::Test {
protected:
    void SetUp() override {
        write(data() / "Local State", local_state(key));
        test::write_chromium_cookies(data() / "Default" / "Network", store,
                                     {{".demo.localhost", "vc3", "会话-1", test::later()},
                                      {".demo.localhost", "_uid", "10001", test::later()},
                                      {".demo.localhost", "old", "gone", test::earlier()},
                                      {".tracker.example", "tracker", "elsewhere", test::later()}});
    }
    static void write(const fs::path& file, const std::string& text) {
        fs::create_directories(file.parent_path());
        std::FILE* f = ::_wfopen(file.c_str(), L"wb");
        ASSERT_NE(f, nullptr);
        std::fwrite(text.data(), 1, text.size(), f);
        std::fclose(f);
    }
    fs::path data() const { return folder.path() / "Google" / "Chrome" / "User Data"; }
    browser::Found read() const {
        browser::Places places;
        places.local_app_data = folder.path();
        const browser::Wanted wanted{{{"demo.localhost", true}},
                                     {Host::parse("passport.demo.localhost"), Host::parse("space.demo.localhost")},
                                     static_cast<std::int64_t>(std::time(nullptr))};
        return browser::read_cookies(browser::parse_choice("chrome"), places, wanted, temporary.path());
    }

    test::TempFolder folder{"浏览器"};
    test::TempFolder temporary{"临时"};
    const std::string key = std::string(32, 'k').replace(0, 5, "key-1");
    const ChromiumStore store{24, ChromiumSeal::v10_windows, key};
};

TEST_F(ChromiumOnWindows, OpensV10ValuesWithTheKeyThatDpapiUnseals) {
    const auto found = read();
    EXPECT_EQ(found.profile, "Default");
    EXPECT_EQ(found.cookie_string(), "vc3=会话-1;_uid=10001;");
    EXPECT_TRUE(fs::is_empty(temporary.path()));  // the copy is gone
}

TEST_F(ChromiumOnWindows, AnAppBoundValueIsNamedAsOneNoOtherProgramCanRead) {
    test::SqliteDb db(data() / "Default" / "Network" / "Cookies");
    db.exec(
        "UPDATE cookies SET encrypted_value = X'7632300102030405060708090a0b0c0d0e0f10111213141516171819' "
        "WHERE name = 'vc3'");
    try {
        read();
        FAIL() << "a v20 value was read";
    } catch (const browser::BrowserError& e) {
        EXPECT_NE(
            std::string(e.what()).find("Chrome 的配置“Default”的 Cookie 由浏览器绑定加密（v20），其他程序都无法读取"),
            std::string::npos)
            << e.what();
        EXPECT_NE(std::string(e.what()).find("Firefox"), std::string::npos) << e.what();
    }
}

TEST_F(ChromiumOnWindows, ADatabaseTheBrowserHoldsWithoutSharingIsNamedSo) {
    const sys::Handle held(::CreateFileW((data() / "Default" / "Network" / "Cookies").c_str(),
                                         GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr));
    ASSERT_NE(held.get(), INVALID_HANDLE_VALUE);
    try {
        read();
        FAIL() << "a locked database was read";
    } catch (const browser::BrowserError& e) {
        EXPECT_NE(std::string(e.what()).find("Cookie 数据库正被浏览器锁定，无法读取：请先关闭该浏览器再试"),
                  std::string::npos)
            << e.what();
    }
}

}  // namespace
}  // namespace coursekit
