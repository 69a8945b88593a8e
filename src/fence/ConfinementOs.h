// What the fence's policy (Confinement.cpp) and the system that puts it up (ConfinementPosix.cpp,
// ConfinementWindows.cpp) share: the fence's keys as config.yml had them, an entry's grants, and
// the fence itself.
#pragma once

#include "Confinement.h"
#include "values/Host.h"

#include <coursekit/classis/UserLogger.h>
#include <coursekit/config.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace coursekit::front::detail {

// The fence's own keys as config.yml had them at start, or those of `tree` when none were held:
// never what a plug-in made of the tree.
ConfigReader as_read(const ConfigNode& tree);

bool confine_wanted(const ConfigReader& config);

struct Grants {
    std::vector<std::string> read;
    std::vector<std::string> write;
};

// What GloConfig → plugins → `entry` grants, as held (or in `tree`).
Grants grants_of(const std::string& entry, const ConfigNode& tree);

// The hosts an entry may reach beyond the platform's: "name:port", "address:port", "[v6]:port";
// 443 without a port.
std::vector<Host> connect_list(const ConfigReader& config, const std::string& entry);

// A grant's path: `~` the home folder, a relative one in the working folder `work`.
std::filesystem::path expanded(const std::string& path, const std::filesystem::path& work);

// Puts the fence up, the fence being wanted and tried for the first time; whether the plug-ins
// are confined. What kept it down is said on the developer log, and a failure to the user too.
bool put_up_fence(const FenceInputs& in, const std::optional<std::string>& only, const UserLogger& log);

}  // namespace coursekit::front::detail
