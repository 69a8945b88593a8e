// Which console Console::instance() gives. A session makes its own the current one.
#pragma once

#include <coursekit/console.h>

namespace coursekit::detail {

// From now on instance() gives `console`, or the process's own for nullptr; returns the one
// given before.
Console* use_console(Console* console);

}  // namespace coursekit::detail
