#include "Waiting.h"

namespace coursekit {

WaitReport::WaitReport(Wait what, const WaitReporter* reporter)
    : what_(what), reporter_(reporter && *reporter ? reporter : nullptr) {
    tick();
}

void WaitReport::tick() {
    if (reporter_) (*reporter_)(what_, false);
}

WaitReport::~WaitReport() {
    if (!reporter_) return;
    try {
        (*reporter_)(what_, true);
    } catch (...) {
        // showing the end of a wait is not worth ending the program for
    }
}

}  // namespace coursekit
