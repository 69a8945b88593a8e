// Windows has no Landlock; an AppContainer or a restricted token would be the way (docs/windows.md).
#include "Confine.h"

namespace coursekit::sys::confine {

int kernel_abi() { return 0; }

Outcome apply(const Rules&) {
    Outcome outcome;
    outcome.why_not = "Windows offers no Landlock";
    return outcome;
}

}  // namespace coursekit::sys::confine
