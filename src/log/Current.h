// Which facility Facility::instance() gives. A session makes its own the current one.
#pragma once

#include <coursekit/log.h>

namespace coursekit::logging::detail {

// From now on instance() gives `facility`, or the process's own for nullptr; returns the one
// given before.
Facility* use_facility(Facility* facility);

}  // namespace coursekit::logging::detail
