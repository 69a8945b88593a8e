// What the request layer takes from config.yml, as the settings read it and the layer uses it.
#pragma once

#include "Duration.h"

#include <coursekit/headers.h>

namespace coursekit::settings {

inline const Timeout default_timeout{Seconds(10)};
inline constexpr Seconds default_delay{1.0};

struct Request {
    Headers glo_headers;
    Timeout glo_timeout = default_timeout;
    bool if_delay = false;
    Seconds time_delay = default_delay;
};

}  // namespace coursekit::settings
