// The keeper's messages: what it takes, and what it refuses of a run that writes them as it likes.
#include "system/KeeperProtocol.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace coursekit::sys::keeper {
namespace {

std::string body_of(const std::string& frame) { return frame.substr(header_size); }

std::string connect_body(std::uint16_t port, std::uint32_t wait, const std::string& host) {
    return body_of(encode(Connect{host, port, wait}));
}

TEST(KeeperProtocol, EachRequestComesBackAsItWasSent) {
    std::string why;
    const auto c = decode_request(connect_body(8443, 5000, "course.demo.localhost"), why);
    ASSERT_TRUE(c) << why;
    const auto& connect = std::get<Connect>(*c);
    EXPECT_EQ(connect.host, "course.demo.localhost");
    EXPECT_EQ(connect.port, 8443);
    EXPECT_EQ(connect.wait_ms, 5000u);
    const auto s = decode_request(body_of(encode(Save{"GloConfig: {}\n"})), why);
    ASSERT_TRUE(s);
    EXPECT_EQ(std::get<Save>(*s).yaml, "GloConfig: {}\n");
    const auto l = decode_request(body_of(encode(Listener{40123})), why);
    ASSERT_TRUE(l) << why;
    EXPECT_EQ(std::get<Listener>(*l).port, 40123);
    const auto a = decode_answer(body_of(encode(Answer{false, Refusal::door, "no"})), why);
    ASSERT_TRUE(a);
    EXPECT_FALSE(a->ok);
    EXPECT_EQ(a->why, Refusal::door);
    EXPECT_EQ(a->text, "no");
}

struct Refused {
    const char* name;
    std::string body;
    friend void PrintTo(const Refused& c, std::ostream* os) { *os << c.name; }
};

class KeeperRefuses : public ::testing::TestWithParam<Refused> {};

TEST_P(KeeperRefuses, AMessageOutOfItsBounds) {
    std::string why;
    EXPECT_FALSE(decode_request(GetParam().body, why));
    EXPECT_FALSE(why.empty());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, KeeperRefuses,
    ::testing::Values(Refused{"Empty", ""}, Refused{"UnknownType", std::string("\x09payload")},
                      Refused{"AnAnswerAsARequest", body_of(encode(Answer{true, Refusal::failed, ""}))},
                      Refused{"SecretTooLong", body_of(encode(Seal{std::string(max_secret + 1, 'x')}))},
                      Refused{"ConnectCutShort", std::string("\x04\x01\x02", 3)},
                      Refused{"PortZero", connect_body(0, 1000, "a.example")},
                      Refused{"WaitTooLong", connect_body(443, max_connect_wait_ms + 1, "a.example")},
                      Refused{"HostWithASlash", connect_body(443, 1000, "a.example/x")},
                      Refused{"HostWithANul", connect_body(443, 1000, std::string("a\0b", 3))},
                      Refused{"HostTooLong", connect_body(443, 1000, std::string(max_host + 1, 'a'))},
                      Refused{"NoHost", connect_body(443, 1000, "")},
                      Refused{"ListenerCutShort", std::string("\x05\x01", 2)},
                      Refused{"ListenerTooLong", std::string("\x05\x01\x02\x03", 4)},
                      Refused{"ListenerPortZero", std::string("\x05\x00\x00", 3)}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(KeeperProtocol, AFrameLongerThanTheBoundEndsTheChannel) {
    const auto header = [](std::uint32_t n) {
        unsigned char h[header_size];
        std::memcpy(h, &n, sizeof n);  // little-endian here, as the frame's
        return body_length(h);
    };
    EXPECT_EQ(header(static_cast<std::uint32_t>(max_frame)), max_frame);
    EXPECT_FALSE(header(static_cast<std::uint32_t>(max_frame + 1)));
    EXPECT_FALSE(header(0));
}

}  // namespace
}  // namespace coursekit::sys::keeper
