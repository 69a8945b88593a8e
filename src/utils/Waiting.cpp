#include "Waiting.h"

#include <utility>

namespace coursekit {
namespace {

WaitReporter& reporter() {
    static WaitReporter installed;
    return installed;
}

}  // namespace

void set_wait_reporter(WaitReporter r) { reporter() = std::move(r); }

WaitReport::WaitReport(Wait what) : what_(what) { tick(); }

void WaitReport::tick() {
    if (reporter()) reporter()(what_, false);
}

WaitReport::~WaitReport() {
    if (!reporter()) return;
    try {
        reporter()(what_, true);
    } catch (...) {
        // showing the end of a wait is not worth ending the program for
    }
}

}  // namespace coursekit
