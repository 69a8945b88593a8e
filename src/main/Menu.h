// The main menu: runs plug-ins, signs in anew, saves and leaves.
#pragma once

#include "Plugins.h"

#include "config/Settings.h"

#include <optional>
#include <string>
#include <vector>

namespace coursekit {
class Session;
}

namespace coursekit::front {

std::string menu_text(const std::vector<LoadedPlugin>& plugins);

class Menu {
public:
    // The menu talks at `session`'s console; the sign-ins and the save go through its request
    // layer, tree and files.
    Menu(Session& session, std::vector<LoadedPlugin> plugins, settings::Texts infoStr, UserLogger& log);

    // Serves choices until the user leaves; ends only by throwing ProgramEnd or InputClosed.
    [[noreturn]] void run(User user);

private:
    void choose(const std::string& line);
    void sign_in_anew();
    void save_and_leave();
    void use_plugin(const LoadedPlugin& chosen);
    // The menu's failure line, then `user_text` when there is one, and `failure` on the developer log.
    void report(std::string_view failure, const std::string& user_text = {}) const;

    Session& session_;
    std::vector<LoadedPlugin> plugins_;
    std::string text_;  // built once; unchanged by a new sign-in
    settings::Texts infoStr_;
    UserLogger& log_;
    std::optional<User> current_;
    bool seal_failed_ = false;  // a save and leave has already stopped on the cookie
};

}  // namespace coursekit::front
