// How the request layer and its transfers say that they are waiting. They draw nothing: what the
// user sees of a wait is for the front end to decide, through the reporter it installs.
#pragma once

#include <functional>

namespace coursekit {

enum class Wait {
    delay,   // the configured delay before a request
    answer,  // a request on its way: connecting, sending, the platform's answer
};

// Called with `done` false when a wait begins and again at every turn of it (often: keep it
// cheap), and once with `done` true when it ends, however it ends.
using WaitReporter = std::function<void(Wait what, bool done)>;

// The current session's reporter, told of every wait from now on; an empty one, the default, is
// told nothing.
void set_wait_reporter(WaitReporter reporter);
const WaitReporter& wait_reporter();

// One wait, reported from its construction to its end.
class WaitReport {
public:
    explicit WaitReport(Wait what);
    ~WaitReport();
    WaitReport(const WaitReport&) = delete;
    WaitReport& operator=(const WaitReport&) = delete;
    void tick();

private:
    Wait what_;
};

}  // namespace coursekit
