// The Windows form of the trust rule for code the program runs: a plug-in's file and the folders
// it is found in are used only while their owner is the user, the Administrators group or SYSTEM,
// and no one else may change them, as their security descriptors say.
#pragma once

#ifndef _WIN32
#error "system/TrustWindows.h is for Windows"
#endif

#include "system/Windows.h"

#include <filesystem>
#include <optional>
#include <string>

namespace coursekit::sys {

struct WindowsDistrust {
    enum class Why { other_owner, writable, unreadable } why;
    std::string who;  // the owner, or the principal that may write; the system's text for unreadable
};

// The rule on one security descriptor, for the user `user`. Rights that let a principal change
// the object or what it holds (write, append, delete, add or delete a child, change the owner or
// the access rules, and the generic write and all) count; an ACE that only passes on to children
// does not; a missing access list lets everyone do anything.
std::optional<WindowsDistrust> distrust_of(PSECURITY_DESCRIPTOR descriptor, PSID user);

// The rule on the file or folder behind `handle` (opened with READ_CONTROL), for the current user.
std::optional<WindowsDistrust> distrust_of(HANDLE handle);

// The current user's SID, as the process token holds it.
std::string current_user_name();

}  // namespace coursekit::sys
