// What a request hands back when the whole response is asked for, and the failure of an answer
// whose status is not 200.
#pragma once

#include <coursekit/export.h>
#include <coursekit/headers.h>

#include <exception>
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

// A request answered with a status other than 200. Its text names the URL, the method and the
// status, one to a line.
class COURSEKIT_API RequestException : public std::exception {
public:
    static constexpr int GET = 0;
    static constexpr int POST = 1;

    explicit RequestException(Response response, int method_ = GET);
    const char* what() const noexcept override { return text_form_.c_str(); }

    Response html;
    int method;
    std::string text;  // the response body

private:
    std::string text_form_;
};

}  // namespace coursekit
