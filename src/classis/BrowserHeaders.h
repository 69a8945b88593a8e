// What the platform's own pages send with the requests that ask for JSON.
#pragma once

#include <coursekit/headers.h>

namespace coursekit {

// The browser's Accept-* and Connection entries, in its order; the caller appends the rest.
inline Headers browser_accept_headers(const Headers& then = {}) {
    return Headers{
        {"Accept", "application/json, text/javascript, */*; q=0.01"},
        {"Accept-Encoding", "gzip, deflate, br"},
        {"Accept-Language", "zh-CN,zh;q=0.9,en;q=0.8,en-GB;q=0.7,en-US;q=0.6"},
        {"Connection", "keep-alive"},
    }
        .overlaid(then);
}

}  // namespace coursekit
