#include "Waiting.h"

namespace coursekit {

WaitReport::WaitReport(Wait what) : what_(what) { tick(); }

void WaitReport::tick() {
    if (const auto& reporter = wait_reporter()) reporter(what_, false);
}

WaitReport::~WaitReport() {
    const auto& reporter = wait_reporter();
    if (!reporter) return;
    try {
        reporter(what_, true);
    } catch (...) {
        // showing the end of a wait is not worth ending the program for
    }
}

}  // namespace coursekit
