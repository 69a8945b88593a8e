// What the sign-in sends besides the form.
#pragma once

#include <coursekit/headers.h>

namespace coursekit {

// The login header set, in the order the login form expects.
Headers login_headers();

}  // namespace coursekit
