#include <coursekit/config.h>
#include <coursekit/seal.h>

#include "support/Process.h"

#include <gtest/gtest.h>
#include <cstdlib>
#include <sys/stat.h>

namespace coursekit {
namespace {
using test::TempDir;

// Each test gets its own key folder through XDG_CONFIG_HOME.
class Seal : public ::testing::Test {
protected:
    void use_key_home(const TempDir& home) { ::setenv("XDG_CONFIG_HOME", home.path().c_str(), 1); }
    void SetUp() override { use_key_home(home_); }
    TempDir home_;
};

TEST_F(Seal, RoundTripAndKeyFileIsPrivate) {
    const std::string cookie = "_uid=123; fid=314; vc3=abc==";
    const std::string sealed = seal::seal(cookie);
    EXPECT_TRUE(sealed.starts_with("sealed:v1:"));
    EXPECT_EQ(sealed.find("_uid"), std::string::npos);
    EXPECT_EQ(seal::unseal(sealed), cookie);
    EXPECT_NE(seal::seal(cookie), sealed);  // fresh nonce each time

    struct stat st{};
    ASSERT_EQ(::stat(seal::key_path().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(st.st_size, 32);
    ASSERT_EQ(::stat(seal::key_path().parent_path().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
}

TEST_F(Seal, AnotherUsersKeyIsRefused) {
    const std::string sealed = seal::seal("secret");
    TempDir other;
    use_key_home(other);
    seal::seal("makes this user's key");
    EXPECT_THROW(seal::unseal(sealed), SealError);
}

TEST_F(Seal, DamagedValuesAreRefused) {
    std::string sealed = seal::seal("secret");
    std::string flipped = sealed;
    flipped[flipped.size() - 3] = flipped[flipped.size() - 3] == 'A' ? 'B' : 'A';
    for (const std::string& bad : {flipped, std::string("sealed:v1:"), std::string("sealed:v1:!!!"),
                                   sealed.substr(0, sealed.size() / 2)})
        EXPECT_THROW(seal::unseal(bad), SealError) << bad;
}

TEST_F(Seal, StoreSealsOnSetAndAcceptsClearValues) {
    GloConfig::data = parse_yaml("UserData:\n  auto-sign: true\n", "c");
    GloConfig::set_saved_cookie("a=1;b=2;");
    const std::string stored = GloConfig::data.find("UserData")->find("cookie")->scalar();
    EXPECT_TRUE(seal::is_sealed(stored));
    EXPECT_EQ(GloConfig::saved_cookie(), "a=1;b=2;");

    GloConfig::data = parse_yaml("UserData:\n  cookie: typed=by; hand=1\n", "c");
    EXPECT_EQ(GloConfig::saved_cookie(), "typed=by; hand=1");

    GloConfig::data = parse_yaml("UserData:\n  cookie: 'sealed:v1:AAAA'\n", "c");
    EXPECT_THROW(GloConfig::saved_cookie(), SealError);

    GloConfig::data = parse_yaml("UserData: {}\n", "c");
    EXPECT_EQ(GloConfig::saved_cookie(), "");
    GloConfig::set_saved_cookie("");
    EXPECT_EQ(GloConfig::data.find("UserData")->find("cookie")->scalar(), "");
}

}  // namespace
}  // namespace coursekit
