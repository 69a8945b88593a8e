#include "Waits.h"

#include "console/Terminal.h"
#include "console/TerminalOs.h"
#include "net/Waiting.h"
#include "session/Session.h"

#include <cstdio>
#include <memory>
#include <optional>

namespace coursekit::front {
namespace {

const char* shown_as(Wait what) { return what == Wait::delay ? "按设置在请求前等待" : "正在等待平台的应答"; }

}  // namespace

void show_waits_at_the_console(Session& session) {
    // standard error stays what it is for the run: asked once, not at every request
    if (!terminal::is_terminal(fileno(stderr))) return;
    auto indicator = std::make_shared<std::optional<WaitIndicator>>();
    session.set_wait_reporter([indicator](Wait what, bool done) {
        if (done) return indicator->reset();
        if (!*indicator) indicator->emplace(shown_as(what));
        (*indicator)->tick();
    });
}

}  // namespace coursekit::front
