// The detail screen's line of what a plug-in asks for: a grant and an ask name the same path
// however each is written, `~` for the home folder and a relative path for the working folder
// the fence is set from.
#include "config/Yaml.h"
#include "fence/Confinement.h"
#include "support/Process.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace coursekit::front {
namespace {

const std::string not_granted_note =
    "\n（插件自己的申请不算授权；如同意，请在 config.yml 的 GloConfig → plugins → tool.py 下写入 read: [...] 或 "
    "write: [...] 后重新启动）";

struct GrantCase {
    const char* name;
    const char* grants;  // GloConfig → plugins → tool.py
    PluginNeeds asked;
    std::string shown;
    friend void PrintTo(const GrantCase& c, std::ostream* os) { *os << c.name; }
};

class NeedsText : public ::testing::TestWithParam<GrantCase> {};

TEST_P(NeedsText, ComparesTheGrantAndTheAskAsTheFenceTakesThem) {
    const test::ScopedEnvironment home("HOME", "/home/student");
    const RunFiles files{"/srv/course/config.yml", "/srv/course/platform.yml", "/srv/course/functions"};
    const PlatformSettings platform{};
    const ConfigNode tree =
        parse_yaml(std::string("GloConfig:\n  plugins:\n    tool.py: {") + GetParam().grants + "}\n", "config.yml");
    EXPECT_EQ(needs_text(GetParam().asked, "tool.py", {files, platform, tree}), GetParam().shown);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, NeedsText,
    ::testing::Values(
        GrantCase{"SameWords", "read: [~/资料]", {{"~/资料"}, {}}, "申请访问: 读取 ~/资料"},
        GrantCase{"HomeGrantForThePathInFull",
                  "read: [~/资料]",
                  {{"/home/student/资料"}, {}},
                  "申请访问: 读取 /home/student/资料"},
        GrantCase{"RelativeGrantInTheWorkingFolder",
                  "write: [out]",
                  {{}, {"/srv/course/out"}},
                  "申请访问: 写入 /srv/course/out"},
        GrantCase{"RelativeAskInTheWorkingFolder", "read: [/srv/course/data]", {{"data"}, {}}, "申请访问: 读取 data"},
        GrantCase{"RelativeGrantIsNoOtherFolder",
                  "write: [out]",
                  {{}, {"/srv/other/out"}},
                  "申请访问: 写入 /srv/other/out（未授予）" + not_granted_note},
        GrantCase{"ReadIsNoWrite",
                  "read: [~/资料]",
                  {{"~/资料"}, {"~/资料"}},
                  "申请访问: 读取 ~/资料；写入 ~/资料（未授予）" + not_granted_note},
        GrantCase{"AsksForNothing", "read: [~/资料]", {}, ""}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace coursekit::front
