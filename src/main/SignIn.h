// The sign-in dialogue, the unattended sign-in of `run`, and reading the course list after either.
#pragma once

#include "ExitStatus.h"
#include "config/Settings.h"

#include <coursekit/classis/User.h>
#include <coursekit/classis/UserLogger.h>

#include <stdexcept>

namespace coursekit {
class RequestLayer;
}

namespace coursekit::front {

// Each sign-in goes through `layer` and takes its settings and the saved cookie from `config`,
// the run's tree; the overloads without them take the current session's.

// Signs the user in: from the saved cookie when `auto_login` and the settings allow it, else
// by asking, as often as needed.
User sign_in(RequestLayer& layer, const ConfigNode& config, const settings::Texts& infoStr, bool auto_login,
             const UserLogger& log);
User sign_in(const settings::Texts& infoStr, bool auto_login, const UserLogger& log);

// The saved cookie cannot sign in without a person: why, in a few words.
struct AutomaticSignInImpossible : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Signs the user in with the saved cookie alone, never asking; AutomaticSignInImpossible when
// automatic sign-in is off, no cookie is saved, or the saved one is refused or cannot be unsealed.
User sign_in_unattended(RequestLayer& layer, const ConfigNode& config, const UserLogger& log);
User sign_in_unattended(const UserLogger& log);

// Reads the user's course list; throws ProgramEnd{0} when there is none.
void get_course(RequestLayer& layer, User& user, const UserLogger& log);
void get_course(User& user, const UserLogger& log);

}  // namespace coursekit::front
