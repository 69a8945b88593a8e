// The Windows trust rule for plug-in code, on security descriptors written in SDDL: the owner is
// the user, the Administrators group or SYSTEM, and nobody else may change the file.
#include "system/TrustWindows.h"

#include <gtest/gtest.h>

#include <sddl.h>

#include <memory>

namespace coursekit {
namespace {

constexpr const wchar_t* me = L"S-1-5-21-1000-2000-3000-1001";
constexpr const wchar_t* someone_else = L"S-1-5-21-1000-2000-3000-1002";

struct LocalFreer {
    void operator()(void* p) const { ::LocalFree(p); }
};

struct Rule {
    const char* name;
    std::wstring sddl;  // ME and OTHER stand for the two users' SIDs
    std::optional<sys::WindowsDistrust::Why> refused;
    friend void PrintTo(const Rule& r, std::ostream* os) { *os << r.name; }
};

std::wstring with_sids(std::wstring sddl) {
    for (const auto& [mark, sid] : {std::pair<std::wstring, std::wstring>{L"ME", me}, {L"OTHER", someone_else}})
        for (auto at = sddl.find(mark); at != std::wstring::npos; at = sddl.find(mark))
            sddl.replace(at, mark.size(), sid);
    return sddl;
}

class TrustRule : public ::testing::TestWithParam<Rule> {};

TEST_P(TrustRule, DecidesByOwnerAndWhoMayChangeIt) {
    PSECURITY_DESCRIPTOR raw = nullptr;
    ASSERT_TRUE(::ConvertStringSecurityDescriptorToSecurityDescriptorW(with_sids(GetParam().sddl).c_str(),
                                                                       SDDL_REVISION_1, &raw, nullptr))
        << ::GetLastError();
    const std::unique_ptr<void, LocalFreer> descriptor(raw);
    PSID user = nullptr;
    ASSERT_TRUE(::ConvertStringSidToSidW(me, &user));
    const std::unique_ptr<void, LocalFreer> owned_user(user);

    const auto d = sys::distrust_of(descriptor.get(), user);
    if (!GetParam().refused) {
        EXPECT_FALSE(d) << d->who;
        return;
    }
    ASSERT_TRUE(d);
    EXPECT_EQ(d->why, *GetParam().refused);
    EXPECT_FALSE(d->who.empty());
}

using Why = sys::WindowsDistrust::Why;

// FA all, FR read, FX execute, FW write, GA and GW generic all and write, WD write DAC, WO write
// owner, SD delete; 0x1301bf is Modify; BA Administrators, SY SYSTEM, WD Everyone, AU
// Authenticated Users, BU Users.
INSTANTIATE_TEST_SUITE_P(
    Cases, TrustRule,
    ::testing::Values(Rule{"MineAlone", L"O:MED:(A;;FA;;;ME)", std::nullopt},
                      Rule{"MineWithSystemAndAdministrators", L"O:MED:(A;;FA;;;SY)(A;;FA;;;BA)(A;;FA;;;ME)",
                           std::nullopt},
                      Rule{"OwnedByAdministrators", L"O:BAD:(A;;FA;;;BA)(A;;FRFX;;;ME)", std::nullopt},
                      Rule{"OwnedBySystem", L"O:SYD:(A;;FA;;;SY)", std::nullopt},
                      Rule{"EveryoneMayReadAndRun", L"O:MED:(A;;FA;;;ME)(A;;FRFX;;;WD)", std::nullopt},
                      Rule{"OwnedBySomeoneElse", L"O:OTHERD:(A;;FA;;;ME)", Why::other_owner},
                      Rule{"EveryoneMayWrite", L"O:MED:(A;;FA;;;ME)(A;;FW;;;WD)", Why::writable},
                      Rule{"AuthenticatedUsersMayModify", L"O:MED:(A;;FA;;;ME)(A;ID;0x1301bf;;;AU)", Why::writable},
                      Rule{"SomeoneElseMayWrite", L"O:MED:(A;;FA;;;ME)(A;;GW;;;OTHER)", Why::writable},
                      Rule{"SomeoneElseHasAll", L"O:MED:(A;;GA;;;OTHER)", Why::writable},
                      Rule{"UsersMayChangeTheRules", L"O:MED:(A;;FA;;;ME)(A;;WD;;;BU)", Why::writable},
                      Rule{"UsersMayTakeOwnership", L"O:MED:(A;;FA;;;ME)(A;;WO;;;BU)", Why::writable},
                      Rule{"UsersMayDelete", L"O:MED:(A;;FA;;;ME)(A;;SD;;;BU)", Why::writable},
                      Rule{"UsersMayAppend", L"O:MED:(A;;FA;;;ME)(A;;0x4;;;BU)", Why::writable},
                      Rule{"OnlyPassedOnToChildren", L"O:MED:(A;;FA;;;ME)(A;OICIIO;FA;;;BU)", std::nullopt},
                      Rule{"ADenialTakesRightsAway", L"O:MED:(A;;FA;;;ME)(D;;FW;;;WD)", std::nullopt}),
    [](const auto& info) { return info.param.name; });

// A descriptor without an access list lets everyone do anything (built by hand: Wine's SDDL
// reader does not take NO_ACCESS_CONTROL).
TEST(TrustRuleNoAccessList, IsWritableByEveryone) {
    PSID user = nullptr;
    ASSERT_TRUE(::ConvertStringSidToSidW(me, &user));
    const std::unique_ptr<void, LocalFreer> owned_user(user);
    SECURITY_DESCRIPTOR descriptor{};
    ASSERT_TRUE(::InitializeSecurityDescriptor(&descriptor, SECURITY_DESCRIPTOR_REVISION));
    ASSERT_TRUE(::SetSecurityDescriptorOwner(&descriptor, user, FALSE));
    ASSERT_TRUE(::SetSecurityDescriptorDacl(&descriptor, TRUE, nullptr, FALSE));
    const auto d = sys::distrust_of(&descriptor, user);
    ASSERT_TRUE(d);
    EXPECT_EQ(d->why, sys::WindowsDistrust::Why::writable);
}

}  // namespace
}  // namespace coursekit
