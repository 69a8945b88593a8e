// Lengths of time as the settings and the transport use them: seconds with fractions, and a
// time-out that is either a limit or no limit at all, two values that never meet in a 0.
#pragma once

#include <chrono>
#include <string>

namespace coursekit {

using Seconds = std::chrono::duration<double>;

class Timeout {
public:
    // No limit: the transfer waits as long as the platform takes.
    static constexpr Timeout none() { return Timeout(); }
    // A limit of `limit`; anything but a positive, finite length is a std::invalid_argument, so
    // that a 0 cannot stand for "no limit" by accident.
    explicit Timeout(Seconds limit);

    bool limited() const { return limited_; }
    // The limit; std::logic_error for none().
    Seconds limit() const;
    // The limit in whole milliseconds, rounded up (at least 1): what libcurl takes, where 0 would
    // mean no limit.
    long milliseconds() const;
    // `factor` times the limit; none() stays none().
    Timeout times(double factor) const;

    friend bool operator==(const Timeout& a, const Timeout& b) {
        return a.limited_ == b.limited_ && a.limit_ == b.limit_;
    }

private:
    constexpr Timeout() = default;
    Seconds limit_{0};
    bool limited_ = false;
};

// "10", "0.5", "1.25": seconds as the settings file writes them, without a unit.
std::string seconds_text(Seconds seconds);

}  // namespace coursekit
