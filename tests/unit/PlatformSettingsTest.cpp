// The service settings' rule that the six hosts share the one parent domain the sign-in sets its
// cookies for: the registrable domain by the Public Suffix List, never an IP address.
#include "config/Yaml.h"
#include "service/ServiceSettings.h"

#include <coursekit/config.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace coursekit {
namespace {
using ::testing::HasSubstr;

struct Parent {
    const char* name;
    std::string passport;
    std::string others;   // the five other hosts, unless one is given below
    std::string course;   // the course host; empty: `others`
    std::string refusal;  // empty: accepted
    friend void PrintTo(const Parent& p, std::ostream* os) { *os << p.name; }
};

std::string settings_text(const Parent& p) {
    const std::string course = p.course.empty() ? "course." + p.others : p.course;
    return "hosts:\n  passport: " + p.passport + "\n  portal: www." + p.others + "\n  personal_space: space." +
           p.others + "\n  course: " + course + "\n  statistics: stat." + p.others + "\n  study_log: log." + p.others +
           "\nlogin_key: \"k3y!demo\"\nlogin_path: /login\nchapter_block_class: chapterBlock\n"
           "course_list_filter_key: schoolClass\n";
}

class SharedParent : public ::testing::TestWithParam<Parent> {};

TEST_P(SharedParent, IsThePassportHostsRegistrableDomain) {
    const std::string text = settings_text(GetParam());
    const auto read = [&] { return service_settings_from_tree(parse_yaml(text, "platform.yml"), "platform.yml"); };
    if (GetParam().refusal.empty()) {
        EXPECT_NO_THROW(read());
        return;
    }
    try {
        read();
        FAIL() << "accepted";
    } catch (const ConfigError& e) {
        EXPECT_THAT(e.what(), HasSubstr(GetParam().refusal));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SharedParent,
    ::testing::Values(
        Parent{"TheLocalPlatform", "passport.demo.localhost:8443", "demo.localhost:8443", "", ""},
        Parent{"PassportIsTheRegistrableDomain", "example.com", "example.com", "", ""},
        Parent{"AnotherDomainUnderTheSameSuffix", "example.com", "example.com", "attacker.com",
               "hosts → course 的主机 attacker.com 不在上级域名 example.com 之下"},
        Parent{"DeeperPassportSameDomain", "a.b.example.com", "example.com", "", ""},
        Parent{"TwoLabelSuffix", "passport.school.edu.cn", "school.edu.cn", "course.other.edu.cn",
               "不在上级域名 school.edu.cn 之下"},
        Parent{"PrivateSuffix", "passport.github.io", "passport.github.io", "course.elsewhere.github.io",
               "不在上级域名 passport.github.io 之下"},
        Parent{"PassportIsAPublicSuffix", "com.cn", "com.cn", "", "hosts → passport 的主机 com.cn 本身是公共后缀"},
        Parent{"LettersInAnyCase", "PASSPORT.Example.COM", "example.com", "Course.EXAMPLE.com", ""},
        Parent{"PassportIsAnIpAddress", "10.0.0.1", "0.0.1", "", "hosts → passport 的主机 10.0.0.1 是 IP 地址"},
        Parent{"CourseIsAnIpAddress", "passport.example.com", "example.com", "127.0.0.1:8443",
               "hosts → course 的主机 127.0.0.1 是 IP 地址"},
        Parent{"ShortIpAddressForm", "passport.example.com", "example.com", "evil.10.1", "是 IP 地址"},
        Parent{"HexIpAddressForm", "passport.example.com", "example.com", "0x7f.1", "是 IP 地址"}),
    [](const auto& info) { return info.param.name; });

// platform.yml's faults in the words config.yml's have: the place, the cause in Chinese, and the
// key likely meant.
struct FileFault {
    const char* name;
    std::string text;
    std::string refusal;
    friend void PrintTo(const FileFault& f, std::ostream* os) { *os << f.name; }
};

class PlatformFileFault : public ::testing::TestWithParam<FileFault> {};

TEST_P(PlatformFileFault, IsNamedWithItsPlaceAndTheKeyMeant) {
    try {
        service_settings_from_tree(parse_yaml(GetParam().text, "platform.yml"), "platform.yml");
        FAIL() << "accepted";
    } catch (const ConfigError& e) {
        EXPECT_THAT(e.what(), HasSubstr(GetParam().refusal));
    }
}

std::string replaced(std::string text, const std::string& from, const std::string& to) {
    return text.replace(text.find(from), from.size(), to);
}
const std::string good = settings_text({"", "passport.demo.localhost:8443", "demo.localhost:8443", "", ""});

INSTANTIATE_TEST_SUITE_P(
    Cases, PlatformFileFault,
    ::testing::Values(
        FileFault{"UnclosedBrace", "hosts: {passport: a\nlogin_key: k\n",
                  "platform.yml 第 2 行第 10 列: YAML 格式错误: { 没有配对的 }，是否少了 }？"},
        FileFault{"TabInIndentation", replaced(good, "\n  portal", "\n\tportal"), "platform.yml 第 3 行"},
        FileFault{
            "MisspeltKey", replaced(good, "login_key:", "login_kye:"),
            "platform.yml: 缺少 login_key。platform.yml: 不认识的键 login_kye（已原样保留），是否想写 login_key？"},
        FileFault{"MisspeltHost", replaced(good, "passport:", "pasport:"),
                  "缺少 hosts → passport。platform.yml: 不认识的键 hosts → pasport（已原样保留），是否想写 hosts → "
                  "passport？"},
        FileFault{"HostAtTheTop",
                  replaced(good, "  passport: passport.demo.localhost:8443\n", "") +
                      "passport: passport.demo.localhost:8443\n",
                  "缺少 hosts → passport。platform.yml: 键 passport 不在它该在的位置（已原样保留，在这里不起作用），"
                  "是否想写 hosts → passport？"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(PlatformFileFault, AWrongValueNamesNoKey) {
    try {
        service_settings_from_tree(parse_yaml(replaced(good, "login_path: /login", "login_path: [x]"), "platform.yml"),
                                   "platform.yml");
        FAIL() << "accepted";
    } catch (const ConfigError& e) {
        EXPECT_THAT(e.what(), HasSubstr("login_path"));
        EXPECT_THAT(e.what(), ::testing::Not(HasSubstr("是否想写")));
    }
}

}  // namespace
}  // namespace coursekit
