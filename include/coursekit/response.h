// What a request hands back when the whole response is asked for.
#pragma once

#include <coursekit/headers.h>

#include <string>
#include <vector>

namespace coursekit {

struct Cookie {
    std::string name;
    std::string value;
    friend bool operator==(const Cookie&, const Cookie&) = default;
};

struct Response {
    long status_code = 0;
    std::string url;              // final URL after redirects
    Headers headers;              // of the final answer; repeated names joined by ", "
    std::vector<Cookie> cookies;  // the cookies that the final answer set
    std::string text;             // the body, decoded to UTF-8 by its declared charset
};

}  // namespace coursekit
