// Signing in with the session of the user's own browser: `coursekit sign-in --from-browser
// BROWSER[:PROFILE]`, and @BROWSER[:PROFILE] typed at the dialogue's cookie prompt. The program
// reads the browser's store itself, before any plug-in loads; behind the fence it reads nothing
// of it.
#pragma once

#include "Options.h"

#include <coursekit/classis/UserLogger.h>
#include <coursekit/service.h>

#include <CLI/CLI.hpp>

#include <string>
#include <string_view>

namespace coursekit {
class Session;
}

namespace coursekit::front {

// Adds `sign-in --from-browser BROWSER[:PROFILE]` to the program's parser.
void add_sign_in_command(CLI::App& app, Options& options);

// Typed at the cookie prompt: "@firefox", "@chrome:Profile 1".
bool is_browser_word(std::string_view typed);
// The hint's part that names the short word.
std::string browser_word_hint();

// The platform's cookies from the browser that `choice` (BROWSER[:PROFILE]) names, as a cookie
// sign-in takes them; browser::BrowserError, one sentence, when they cannot be had.
std::string cookie_from_browser(std::string_view choice, const PlatformSettings& platform, const UserLogger& log);

// `coursekit sign-in`: signs in through `session`'s request layer with the browser's cookies and,
// with auto-sign on, saves them sealed into its config.yml; the exit status.
int sign_in_from_browser(Session& session, const Options& options, const UserLogger& log);

}  // namespace coursekit::front
