// The system's own two error types: LoginException here, RequestException beside the response
// record that it carries.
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

}  // namespace coursekit
