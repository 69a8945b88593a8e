// Setting the platform settings in force; the request layer's initialisation does it.
#pragma once

#include <coursekit/platform.h>

namespace coursekit::detail {

void set_platform(PlatformSettings s);

}  // namespace coursekit::detail
