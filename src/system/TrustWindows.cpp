#include "TrustWindows.h"

#include <aclapi.h>
#include <sddl.h>

#include <memory>
#include <vector>

namespace coursekit::sys {
namespace {

struct LocalFreer {
    void operator()(void* p) const { ::LocalFree(p); }
};

constexpr ACCESS_MASK changing_rights = FILE_WRITE_DATA | FILE_APPEND_DATA | FILE_DELETE_CHILD | DELETE | WRITE_DAC |
                                        WRITE_OWNER | GENERIC_WRITE | GENERIC_ALL;

bool is_well_known(PSID sid, WELL_KNOWN_SID_TYPE type) { return ::IsWellKnownSid(sid, type) != FALSE; }

bool trusted_principal(PSID sid, PSID user) {
    return ::EqualSid(sid, user) || is_well_known(sid, WinBuiltinAdministratorsSid) ||
           is_well_known(sid, WinLocalSystemSid);
}

// "DOMAIN\name", or the SID as text when the system knows no name for it.
std::string account_text(PSID sid) {
    wchar_t name[256], domain[256];
    DWORD name_size = 256, domain_size = 256;
    SID_NAME_USE use{};
    if (::LookupAccountSidW(nullptr, sid, name, &name_size, domain, &domain_size, &use))
        return domain_size ? narrow(domain) + "\\" + narrow(name) : narrow(name);
    wchar_t* text = nullptr;
    if (!::ConvertSidToStringSidW(sid, &text)) return "(未知账户)";
    const std::unique_ptr<wchar_t, LocalFreer> owned(text);
    return narrow(text);
}

// The process token's user SID, in a buffer of its own.
std::vector<unsigned char> user_sid() {
    Handle token;
    HANDLE raw = nullptr;
    if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &raw)) return {};
    token.reset(raw);
    DWORD size = 0;
    ::GetTokenInformation(token.get(), TokenUser, nullptr, 0, &size);
    std::vector<unsigned char> info(size);
    if (!::GetTokenInformation(token.get(), TokenUser, info.data(), size, &size)) return {};
    const PSID sid = reinterpret_cast<TOKEN_USER*>(info.data())->User.Sid;
    std::vector<unsigned char> copy(::GetLengthSid(sid));
    ::CopySid(static_cast<DWORD>(copy.size()), copy.data(), sid);
    return copy;
}

}  // namespace

std::optional<WindowsDistrust> distrust_of(PSECURITY_DESCRIPTOR descriptor, PSID user) {
    PSID owner = nullptr;
    BOOL defaulted = FALSE;
    if (!::GetSecurityDescriptorOwner(descriptor, &owner, &defaulted) || !owner)
        return WindowsDistrust{WindowsDistrust::Why::other_owner, "(没有所有者)"};
    if (!trusted_principal(owner, user)) return WindowsDistrust{WindowsDistrust::Why::other_owner, account_text(owner)};
    BOOL present = FALSE;
    PACL dacl = nullptr;
    if (!::GetSecurityDescriptorDacl(descriptor, &present, &dacl, &defaulted) || !present || !dacl)
        return WindowsDistrust{WindowsDistrust::Why::writable, "Everyone (没有访问控制列表)"};
    for (DWORD i = 0; i < dacl->AceCount; ++i) {
        void* raw = nullptr;
        if (!::GetAce(dacl, i, &raw)) continue;
        const auto* header = static_cast<ACE_HEADER*>(raw);
        if (header->AceFlags & INHERIT_ONLY_ACE) continue;
        if (header->AceType != ACCESS_ALLOWED_ACE_TYPE && header->AceType != ACCESS_ALLOWED_CALLBACK_ACE_TYPE)
            continue;  // a denial only takes rights away
        auto* ace = static_cast<ACCESS_ALLOWED_ACE*>(raw);
        const PSID who = &ace->SidStart;
        if ((ace->Mask & changing_rights) && !trusted_principal(who, user))
            return WindowsDistrust{WindowsDistrust::Why::writable, account_text(who)};
    }
    return std::nullopt;
}

std::optional<WindowsDistrust> distrust_of(HANDLE handle) {
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    const DWORD rc = ::GetSecurityInfo(handle, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION,
                                       nullptr, nullptr, nullptr, nullptr, &descriptor);
    if (rc != ERROR_SUCCESS) return WindowsDistrust{WindowsDistrust::Why::unreadable, error_text(rc)};
    const std::unique_ptr<void, LocalFreer> owned(descriptor);
    auto user = user_sid();
    if (user.empty()) return WindowsDistrust{WindowsDistrust::Why::unreadable, error_text(::GetLastError())};
    return distrust_of(descriptor, user.data());
}

std::string current_user_name() {
    auto user = user_sid();
    return user.empty() ? std::string("%USERNAME%") : account_text(user.data());
}

}  // namespace coursekit::sys
