// Small helpers for the text of HTTP headers, shared by the transfer and the body decoders.
#pragma once

#include <string_view>

namespace coursekit {

// A header value without the blanks and line break around it.
inline std::string_view trim_header_value(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n'))
        s.remove_suffix(1);
    return s;
}

}  // namespace coursekit
