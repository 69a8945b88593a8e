// What the sign-in sends besides the form.
#pragma once

#include <coursekit/headers.h>
#include <coursekit/service.h>

#include <string>

namespace coursekit {

// The login header set, in the order the login form expects, with `user_agent`.
Headers login_headers(const PlatformSettings& platform, const std::string& user_agent);

}  // namespace coursekit
