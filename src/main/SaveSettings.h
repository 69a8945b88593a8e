// Saving the settings on the way out: one sequence for the menu's save and leave and for
// `coursekit run`.
#pragma once

#include <coursekit/classis/User.h>
#include <coursekit/classis/UserLogger.h>
#include <coursekit/config.h>

#include <filesystem>

namespace coursekit::front {

enum class Saved {
    all,                // every setting, and the account's cookie when auto-sign is on
    cookie_kept,        // every other setting; the account's cookie could not be sealed, the file's stays
    cookie_not_sealed,  // nothing: the account's cookie could not be sealed
    nothing,            // nothing: the settings could not be written; the file is as it was
};

// What is saved when the account's cookie cannot be sealed: nothing (the user may fix the key and
// save again), or the rest with the cookie that the file held.
enum class OnSealFailure { save_nothing, keep_file_cookie };

// Seals `user`'s cookieStr into UserData -> cookie when UserData -> auto-sign is on and saves
// config.yml; says on both logs what was saved, or why nothing was and that the file is as it
// was. Takes every error of the save. The tree is `tree` and the file `file`.
Saved save_settings(ConfigNode& tree, const std::filesystem::path& file, const User& user, const UserLogger& log,
                    OnSealFailure on_seal_failure);

}  // namespace coursekit::front
