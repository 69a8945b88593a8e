// The settings that the program reads from config.yml, each with its default.
#pragma once

#include <coursekit/config.h>
#include <coursekit/headers.h>
#include <coursekit/log.h>

#include <string>

namespace coursekit::settings {

// The browser user agent used where config.yml names none.
inline constexpr const char* default_user_agent =
    "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) "
    "Chrome/85.0.4183.102 Safari/537.36 Edg/85.0.564.51";
inline constexpr double default_timeout = 10.0;
inline constexpr double default_delay = 1.0;

struct Debug {
    bool enable = false;
    logging::Level level = logging::Level::DEBUG;
};
Debug debug(const ConfigReader& config);

// What the request layer takes from config.yml.
struct Request {
    Headers glo_headers;
    double glo_timeout = default_timeout;
    bool if_delay = false;
    double time_delay = default_delay;
};
Request request(const ConfigReader& config);

bool auto_sign(const ConfigReader& config);

struct Texts {
    std::string instructions;
    std::string signStr;
    std::string errSignMode;
};
Texts info_texts(const ConfigReader& config);

}  // namespace coursekit::settings
