// Small helpers for the text of HTTP headers, shared by the transfer and the body decoders.
#pragma once

#include <coursekit/headers.h>

#include <string_view>
#include <vector>

namespace coursekit {

// A header value without the blanks and line break around it.
inline std::string_view trim_header_value(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n'))
        s.remove_suffix(1);
    return s;
}

// The header lines of one answer as a set: lines of one name (in any case) read as one value,
// joined by ", " in the place of the first, as HTTP reads a repeated field. Linear in the count.
Headers joined_header_lines(std::vector<Headers::Entry> lines);

// The most header lines one answer may have; past it the transfer fails.
inline constexpr std::size_t max_response_headers = 1000;

}  // namespace coursekit
