// The console front end: start-up, sign-in dialogue, plug-ins and the menu.
#pragma once

#include "Options.h"
#include "config/Settings.h"

#include <coursekit/classis/User.h>
#include <coursekit/classis/UserLogger.h>

namespace coursekit::front {

// Ends the program with `status` from wherever the dialogue stands. Deliberately not a
// std::exception, so that the handlers that take every error let it pass.
struct ProgramEnd {
    int status = 0;
};

// Runs the whole program as `options` ask; returns its exit status.
int run(const Options& options);

// Signs the user in: from the saved cookie when `auto_login` and the settings allow it, else
// by asking, as often as needed.
User sign_in(const settings::Texts& infoStr, bool auto_login, const UserLogger& log);

// Reads the user's course list; throws ProgramEnd{0} when there is none.
void get_course(User& user, const UserLogger& log);

}  // namespace coursekit::front
