#include "Duration.h"

#include <cmath>
#include <cstdio>
#include <stdexcept>

namespace coursekit {

Timeout::Timeout(Seconds limit) : limit_(limit), limited_(true) {
    if (!std::isfinite(limit.count()) || limit.count() <= 0)
        throw std::invalid_argument("a time-out of " + seconds_text(limit) +
                                    " s: a limit is longer than 0 and finite, no limit is Timeout::none()");
}

Seconds Timeout::limit() const {
    if (!limited_) throw std::logic_error("the limit of a time-out without one is asked for");
    return limit_;
}

long Timeout::milliseconds() const {
    const double ms = std::ceil(limit().count() * 1000);
    return ms < 1 ? 1 : static_cast<long>(ms);
}

Timeout Timeout::times(double factor) const { return limited_ ? Timeout(limit_ * factor) : none(); }

std::string seconds_text(Seconds seconds) {
    char text[32];
    std::snprintf(text, sizeof text, "%g", seconds.count());
    return text;
}

}  // namespace coursekit
