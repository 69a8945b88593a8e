// Sealing the saved cookie with DPAPI, and refusing every value it cannot open.
#include <coursekit/config.h>

#include "config/Seal.h"
#include "config/Store.h"
#include "config/Yaml.h"
#include "system/Windows.h"

#include <sodium.h>

#include <dpapi.h>
#include <wincrypt.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace coursekit {
namespace {

std::string base64(std::string_view bytes) {
    std::string out(sodium_base64_encoded_len(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                      sodium_base64_VARIANT_ORIGINAL);
    out.resize(out.size() - 1);
    return out;
}

// What another program that uses DPAPI under the same user would have stored: no entropy.
std::string sealed_by_another_program(std::string_view plain) {
    DATA_BLOB in{static_cast<DWORD>(plain.size()), reinterpret_cast<BYTE*>(const_cast<char*>(plain.data()))};
    DATA_BLOB out{};
    if (!::CryptProtectData(&in, nullptr, nullptr, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &out)) return {};
    const std::string blob(reinterpret_cast<const char*>(out.pbData), out.cbData);
    ::LocalFree(out.pbData);
    return std::string(seal::dpapi_prefix) + base64(blob);
}

TEST(DpapiSeal, RoundTrips) {
    for (const std::string& plain : {std::string("_uid=123; fid=314; vc3=abc=="), std::string("名字=张三; x=1"),
                                     std::string(4096, 'c'), std::string("a\0b", 3)}) {
        const std::string sealed = seal::seal(plain);
        EXPECT_TRUE(sealed.starts_with("sealed:dpapi:v1:")) << sealed;
        EXPECT_TRUE(seal::is_sealed(sealed));
        if (plain.size() > 3) {
            EXPECT_EQ(sealed.find(plain), std::string::npos);
        }
        EXPECT_EQ(seal::unseal(sealed), plain);
        EXPECT_NE(seal::seal(plain), sealed);  // DPAPI salts every blob
    }
}

// Under Wine DPAPI does not tell one user from another, so "another user's value" is covered by
// damaged and foreign values here, not by a second account.
TEST(DpapiSeal, RefusesWhatItCannotOpen) {
    const std::string good = seal::seal("_uid=123; fid=314");
    const std::string body = good.substr(seal::dpapi_prefix.size());
    std::string flipped = good;  // still base64, no longer the blob
    char& middle = flipped[seal::dpapi_prefix.size() + body.size() / 2];
    middle = middle == 'A' ? 'B' : 'A';
    const struct {
        const char* what;
        std::string value;
        const char* says;
    } cases[] = {
        {"one bit changed", flipped, "其他用户或在其他电脑上加密"},
        {"cut in half", good.substr(0, seal::dpapi_prefix.size() + body.size() / 2), "已损坏"},
        {"prefix alone", std::string(seal::dpapi_prefix), "已损坏"},
        {"not base64", std::string(seal::dpapi_prefix) + "!!!", "已损坏"},
        {"base64 of no blob", std::string(seal::dpapi_prefix) + base64("not a protected blob at all"),
         "其他用户或在其他电脑上加密"},
        {"another program's DPAPI value", sealed_by_another_program("_uid=123; fid=314"), "其他用户或在其他电脑上加密"},
        {"sealed under a key file", std::string(seal::prefix) + base64(std::string(60, 'k')), "密钥文件加密"},
        {"key-file prefix alone", std::string(seal::prefix), "密钥文件加密"},
    };
    for (const auto& c : cases) {
        EXPECT_TRUE(seal::is_sealed(c.value)) << c.what;
        try {
            seal::unseal(c.value);
            ADD_FAILURE() << c.what << ": opened";
        } catch (const SealKeyError& e) {
            ADD_FAILURE() << c.what << ": a key error on Windows: " << e.what();
        } catch (const SealError& e) {
            EXPECT_NE(std::string(e.what()).find(c.says), std::string::npos) << c.what << ": " << e.what();
        }
    }
}

// A value of either form in config.yml is refused, so the program signs in afresh rather than
// sending sealed text as a cookie; a clear value is taken as it is.
TEST(DpapiSeal, StoreSealsOnSetAndRefusesSealedValuesOfEitherForm) {
    GloConfig::data = parse_yaml("UserData:\n  auto-sign: true\n", "c");
    store::set_saved_cookie("a=1;b=2;");
    const std::string stored = GloConfig::data.find("UserData")->find("cookie")->scalar();
    EXPECT_TRUE(stored.starts_with("sealed:dpapi:v1:")) << stored;
    EXPECT_EQ(store::saved_cookie(), "a=1;b=2;");

    for (const char* yaml :
         {"UserData:\n  cookie: 'sealed:v1:AAAA'\n", "UserData:\n  cookie: 'sealed:dpapi:v1:AAAA'\n"}) {
        GloConfig::data = parse_yaml(yaml, "c");
        EXPECT_THROW(store::saved_cookie(), SealError) << yaml;
    }
    GloConfig::data = parse_yaml("UserData:\n  cookie: typed=by; hand=1\n", "c");
    EXPECT_EQ(store::saved_cookie(), "typed=by; hand=1");
}

}  // namespace
}  // namespace coursekit
