// A transfer that got no usable answer, with the kind of failure that the user is told, and the
// failure of a request as a value.
#pragma once

#include "values/Duration.h"

#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace coursekit {

struct PlatformSettings;

enum class FailureKind {
    certificate,         // the server's certificate did not verify
    tls,                 // the TLS handshake failed for another reason
    refused,             // nothing listens at the host's port
    unresolved,          // the host name does not resolve
    timeout,             // connecting, a wait for data or the whole request took too long
    redirect_refused,    // a redirect to another scheme than https
    unsupported_scheme,  // a URL that is neither https nor http
    too_many_redirects,
    connection_lost,  // the connection broke before the answer was whole
    door,             // behind the fence: a host that the keeper does not connect to
    too_large,
    bad_answer,   // an answer that cannot be decoded
    bad_request,  // the request itself cannot be sent as asked (a header with a line break)
    status,       // an answer, but with a status other than 200 where only 200 will do
    other,
};

// What the user reads for `kind`, in Chinese, with what to do where there is something to do.
std::string_view failure_text(FailureKind kind);

// Why a request gave its caller nothing.
struct RequestFailure {
    FailureKind kind = FailureKind::other;
    std::string user_text;  // in Chinese, for the user log
    std::string detail;     // the library's own text with the URL, for the developer log
};

// what() is the library's own text with the URL, for the developer log.
class TransferError : public std::runtime_error {
public:
    TransferError(FailureKind kind, const std::string& detail) : std::runtime_error(detail), kind_(kind) {}
    FailureKind kind() const { return kind_; }
    std::string_view user_text() const { return failure_text(kind_); }

private:
    FailureKind kind_;
};

// The user's sentence for a request to `url` that failed with `e`: the kind of failure, the host
// with its platform.yml key, and for a time-out of a request bounded by GloConfig → timeout
// (`configured_timeout`), that setting and its value. The key is looked up in `platform`, when
// there are settings (null for a request without them).
std::string failure_for_user(const std::exception& e, std::string_view url, std::optional<Timeout> configured_timeout,
                             const PlatformSettings* platform);

}  // namespace coursekit
