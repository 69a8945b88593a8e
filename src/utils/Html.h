// Reading a request's answer as a page, for the account's and the courses' readers.
#pragma once

#include "RequestLayer.h"

#include <coursekit/html.h>

#include <optional>
#include <string>
#include <string_view>

namespace coursekit {

// Parses the answer of a request; an absent answer or a failed parse fails here with `what` in
// the message.
HtmlDocument parse_html(const std::optional<std::string>& page, std::string_view what);
// The same, naming why the request got no answer.
HtmlDocument parse_html(const Outcome& answer, std::string_view what);

}  // namespace coursekit
