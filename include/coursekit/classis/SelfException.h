// The system's own two error types.
#pragma once

#include <coursekit/export.h>
#include <coursekit/response.h>

#include <exception>
#include <string>

namespace coursekit {

// A sign-in that the platform or the session check refused.
class COURSEKIT_API LoginException : public std::exception {
public:
    explicit LoginException(std::string message) : msg(std::move(message)) {}
    const char* what() const noexcept override { return msg.c_str(); }
    std::string msg;
};

// A request answered with a status other than 200.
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
