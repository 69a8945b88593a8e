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

// One wait, reported to `reporter` from its construction to its end; to nobody when it is null
// or empty. The reporter must outlive the wait.
class WaitReport {
public:
    WaitReport(Wait what, const WaitReporter* reporter);
    ~WaitReport();
    WaitReport(const WaitReport&) = delete;
    WaitReport& operator=(const WaitReport&) = delete;
    void tick();

private:
    Wait what_;
    const WaitReporter* reporter_;
};

}  // namespace coursekit
