// The sign-in dialogue, the unattended sign-in of `run`, and reading the course list after either.
#pragma once

#include "ExitStatus.h"
#include "config/Settings.h"

#include <coursekit/classis/User.h>
#include <coursekit/classis/UserLogger.h>

#include <stdexcept>

namespace coursekit {
class Console;
class RequestLayer;
}  // namespace coursekit

namespace coursekit::front {

// Each sign-in goes through `layer` and takes its settings and the saved cookie from `config`,
// the run's tree.

// Signs the user in: from the saved cookie when `auto_login` and the settings allow it, else
// by asking at `console`, as often as needed.
User sign_in(Console& console, RequestLayer& layer, const ConfigNode& config, const settings::Texts& infoStr,
             bool auto_login, const UserLogger& log);

// The saved cookie cannot sign in without a person: why, in a few words.
struct AutomaticSignInImpossible : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Signs the user in with the saved cookie alone, never asking; AutomaticSignInImpossible when
// automatic sign-in is off, no cookie is saved, or the saved one is refused or cannot be unsealed.
User sign_in_unattended(RequestLayer& layer, const ConfigNode& config, const UserLogger& log);

// Reads the user's course list; throws ProgramEnd{0} when there is none.
void get_course(RequestLayer& layer, User& user, const UserLogger& log);

}  // namespace coursekit::front
