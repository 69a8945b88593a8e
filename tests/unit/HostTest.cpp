// A host read once: its name, port, kind and registrable domain, or why it is no host.
#include "values/Host.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace coursekit {
namespace {

struct HostCase {
    const char* name;
    std::string text;
    std::string host;  // the name as read
    std::optional<std::uint16_t> port;
    bool address;
    std::string registrable;
    friend void PrintTo(const HostCase& c, std::ostream* os) { *os << c.name; }
};

class Hosts : public ::testing::TestWithParam<HostCase> {};

TEST_P(Hosts, AreReadIntoTheirParts) {
    const auto& c = GetParam();
    const Host h = Host::parse(c.text);
    EXPECT_EQ(h.name(), c.host);
    EXPECT_EQ(h.port(), c.port);
    EXPECT_EQ(h.is_address(), c.address);
    EXPECT_EQ(h.registrable_domain(), c.registrable);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Hosts,
    ::testing::Values(
        HostCase{"NameWithPort", "passport.demo.localhost:8443", "passport.demo.localhost", 8443, false,
                 "demo.localhost"},
        HostCase{"LettersInAnyCase", "Passport.EXAMPLE.com", "passport.example.com", {}, false, "example.com"},
        HostCase{"TwoLabelSuffix", "passport.school.edu.cn", "passport.school.edu.cn", {}, false, "school.edu.cn"},
        HostCase{"PublicSuffixItself", "com.cn", "com.cn", {}, false, ""},
        HostCase{"SingleLabel", "localhost:1", "localhost", 1, false, ""},
        HostCase{"Ipv4", "127.0.0.1:8443", "127.0.0.1", 8443, true, ""},
        HostCase{"ShortIpv4Form", "evil.10.1", "evil.10.1", {}, true, ""},
        HostCase{"HexIpv4Form", "0x7f.1", "0x7f.1", {}, true, ""},
        HostCase{"Ipv6InBrackets", "[::1]:8443", "::1", 8443, true, ""},
        HostCase{"Ipv6WithoutPort", "[FE80::1]", "fe80::1", {}, true, ""},
        HostCase{"HighestPort", "a.example.com:65535", "a.example.com", 65535, false, "example.com"}),
    [](const auto& info) { return info.param.name; });

class NotHosts : public ::testing::TestWithParam<std::string> {};

TEST_P(NotHosts, AreRefusedWithTheReason) { EXPECT_THROW(Host::parse(GetParam()), HostError) << GetParam(); }

INSTANTIATE_TEST_SUITE_P(Cases, NotHosts,
                         ::testing::Values("", "a..example.com", ".example.com", "example.com.", "www-.example.com",
                                           "-www.example.com", "exa_mple.com", "a.example.com/x",
                                           "a.example.com:", "a.example.com:0", "a.example.com:65536",
                                           "a.example.com:99999", "a.example.com:8a", "a.example.com:+80", "[::1",
                                           "[::1]8443", "[host]", "https://a.example.com",
                                           std::string(64, 'a') + ".com", std::string(250, 'a') + ".com", "例子.com"));

TEST(HostValue, ComparesByNameSchemeAndEffectivePort) {
    EXPECT_EQ(Host::parse("A.example.com:443"), Host::parse("a.example.com"));
    EXPECT_FALSE(Host::parse("a.example.com:8443") == Host::parse("a.example.com"));
    EXPECT_FALSE(Host::parse("a.example.com", Scheme::http) == Host::parse("a.example.com"));
    EXPECT_EQ(Host::parse("a.example.com", Scheme::http).effective_port(), 80);
    EXPECT_TRUE(Host::parse("a.b.example.com").within("Example.com"));
}

// The one rule by which a host lies in a domain, for the settings' hosts and the cookie store's
// entries alike.
struct DomainCase {
    const char* name;
    const char* host;
    const char* domain;
    bool within;
    friend void PrintTo(const DomainCase& c, std::ostream* os) { *os << c.name; }
};

class Domains : public ::testing::TestWithParam<DomainCase> {};

TEST_P(Domains, HoldANameAtALabelBoundary) {
    const auto& c = GetParam();
    EXPECT_EQ(within_domain(c.host, c.domain), c.within) << c.host << " in " << c.domain;
    EXPECT_EQ(Host::parse(c.host).within(c.domain), c.within) << c.host << " in " << c.domain;
}

INSTANTIATE_TEST_SUITE_P(Cases, Domains,
                         ::testing::Values(DomainCase{"TheDomainItself", "example.com", "example.com", true},
                                           DomainCase{"OneLabelUnder", "a.example.com", "example.com", true},
                                           DomainCase{"LabelsUnder", "a.b.example.com", "example.com", true},
                                           DomainCase{"SameTailWithoutADot", "badexample.com", "example.com", false},
                                           DomainCase{"TailInsideALabel", "a.badexample.com", "example.com", false},
                                           DomainCase{"ParentOfTheDomain", "example.com", "a.example.com", false},
                                           DomainCase{"OtherDomain", "example.org", "example.com", false},
                                           DomainCase{"EmptyDomain", "example.com", "", false}),
                         [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace coursekit
