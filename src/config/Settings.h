// The settings that the program reads from config.yml, each with its default.
#pragma once

#include "values/RequestSettings.h"

#include <coursekit/config.h>
#include <coursekit/log.h>

#include <optional>
#include <string>
#include <vector>

namespace coursekit::settings {

// The browser user agent used where config.yml names none; a cookie sign-in sends it too, as the
// browser that the cookie came from would.
inline constexpr const char* default_user_agent =
    "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) "
    "Chrome/85.0.4183.102 Safari/537.36 Edg/85.0.564.51";

struct Debug {
    bool enable = false;
    logging::Level level = logging::Level::DEBUG;
};
Debug debug(const ConfigReader& config);
// What is wrong with the developer log's level, for a file that has the developer log off (with
// it on, debug() fails instead); nothing when the level is fine or absent.
std::optional<std::string> debug_level_problem(const ConfigReader& config);

// What the request layer takes from config.yml.
Request request(const ConfigReader& config);

bool auto_sign(const ConfigReader& config);

struct Texts {
    std::string instructions;
    std::string signStr;
    std::string errSignMode;
};
Texts info_texts(const ConfigReader& config);

// Reads every setting that start-up reads, so that a value the next start would refuse fails
// now, with the ConfigError that start would give.
void check_all(const ConfigReader& config);

// One message for each key of config.yml that the program does not know but that is close to one
// it does ("GloConfg", "autosign"), naming the key path and the known key meant. Keys far from
// every known one are the user's own and are kept without a word.
std::vector<std::string> likely_typos(const ConfigNode& root, const std::string& source);

// The keys a settings file is read by; no children means any keys may stand below, and a key
// named "*" stands for every key of its mapping that is not named beside it.
struct KnownKey {
    std::string_view name;
    std::vector<KnownKey> children;
};
// The same messages for another settings file, read by the keys `known`.
std::vector<std::string> likely_typos(const ConfigNode& root, const std::vector<KnownKey>& known,
                                      const std::string& source);

}  // namespace coursekit::settings
