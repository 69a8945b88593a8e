#include <coursekit/utils.h>

#include "cipher/Des.h"
#include "support/Process.h"

#include <gtest/gtest.h>

namespace coursekit {
namespace {

std::vector<std::uint8_t> from_hex(std::string_view hex) {
    std::vector<std::uint8_t> out;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
        out.push_back(static_cast<std::uint8_t>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
    return out;
}

struct Vector {
    const char* key;
    const char* plain;
    const char* cipher;
    friend void PrintTo(const Vector& v, std::ostream* os) { *os << "key " << v.key << ", plain " << v.plain; }
};

// FIPS 81 (ECB example) and NIST SP 800-17 (variable plaintext and variable key tables).
class DesKnownAnswer : public ::testing::TestWithParam<Vector> {};

TEST_P(DesKnownAnswer, BlockLayerMatchesThePublishedCipherText) {
    const auto key = from_hex(GetParam().key);
    const auto out =
        detail::des_ecb_encrypt(std::span<const std::uint8_t, 8>(key.data(), 8), from_hex(GetParam().plain));
    EXPECT_EQ(out, from_hex(GetParam().cipher));
}

INSTANTIATE_TEST_SUITE_P(Published, DesKnownAnswer,
                         ::testing::Values(Vector{"0123456789abcdef", "4e6f772069732074",
                                                  "3fa40e8a984d4815"},  // "Now is t"
                                           Vector{"0123456789abcdef", "68652074696d6520666f7220616c6c20",
                                                  "6a271787ab8883f9893d51ec4b563b53"},
                                           Vector{"0101010101010101", "8000000000000000", "95f8a5e5dd31d900"},
                                           Vector{"0101010101010101", "4000000000000000", "dd7f121ca5015619"},
                                           Vector{"0101010101010101", "0000000000000001", "166b40b44aba4bd6"},
                                           Vector{"8001010101010101", "0000000000000000", "95a8d72813daa94d"},
                                           Vector{"4001010101010101", "0000000000000000", "0eec1487dd8c26d5"}));

TEST(EncryptDes, PaddingBoundaries) {
    const std::string key = "k3y!demo";
    EXPECT_EQ(encrypt_des("", key).size(), 16u);
    EXPECT_EQ(encrypt_des("1234567", key).size(), 16u);
    EXPECT_EQ(encrypt_des("12345678", key).size(), 32u);
    EXPECT_EQ(encrypt_des("123456789", key).size(), 32u);
    // a full block of padding is the cipher of eight bytes of 8
    EXPECT_EQ(encrypt_des("12345678", key).substr(16), encrypt_des("", key));
}

TEST(EncryptDes, MatchesOpenSsl) {
    test::TempDir dir;
    test::write_file(dir / "in", "secret12");
    const int rc = std::system(("openssl enc -des-ecb -K 6b33792164656d6f -provider legacy -provider default -in " +
                                (dir / "in").string() + " -out " + (dir / "out").string() + " 2>/dev/null")
                                   .c_str());
    if (rc != 0) GTEST_SKIP() << "openssl has no legacy DES here";
    std::string hex;
    for (unsigned char c : test::read_file(dir / "out")) {
        static constexpr char digits[] = "0123456789abcdef";
        hex += digits[c >> 4];
        hex += digits[c & 15];
    }
    EXPECT_EQ(encrypt_des("secret12", "k3y!demo"), hex);  // key bytes of "k3y!demo"
}

TEST(EncryptDes, RefusesNonAsciiAndBadKeys) {
    EXPECT_THROW(encrypt_des("密码", "k3y!demo"), std::invalid_argument);
    EXPECT_THROW(encrypt_des("pw", "short"), std::invalid_argument);
    EXPECT_THROW(encrypt_des("pw", "ninechars"), std::invalid_argument);
    EXPECT_THROW(encrypt_des("pw", "k3y!dem\xc3\xa9"), std::invalid_argument);
}

}  // namespace
}  // namespace coursekit
