// What the test plug-ins that try the fence share: their orders come from the environment, and
// each attempt is told on the user log as "<prefix> <what>: 可以" or "… 被拒绝 (<why>)".
#pragma once

#include <coursekit/classis/UserLogger.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>

namespace probe {

inline std::string env(const char* name) {
    const char* value = std::getenv(name);
    return value ? value : "";
}

// A failed step leaves errno set and returns false; only a refusal counts as the fence's, any
// other failure is the probe's own.
inline void attempt(coursekit::UserLogger& log, const std::string& prefix, const std::string& what,
                    const std::function<bool()>& step) {
    errno = 0;
    const bool ok = step();
    const int err = errno;
    const std::string why = ok ? "" : " (" + std::string(std::strerror(err)) + ")";
    log.info(prefix + " " + what + ": " + (ok ? "可以" : (err == EACCES || err == EPERM ? "被拒绝" : "失败") + why));
}

}  // namespace probe
