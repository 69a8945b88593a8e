// What the request layer takes from config.yml, as the settings read it and the layer uses it.
#pragma once

#include <coursekit/headers.h>

namespace coursekit::settings {

inline constexpr double default_timeout = 10.0;
inline constexpr double default_delay = 1.0;

struct Request {
    Headers glo_headers;
    double glo_timeout = default_timeout;
    bool if_delay = false;
    double time_delay = default_delay;
};

}  // namespace coursekit::settings
