// ASCII case, as HTTP names, charsets and URL parts compare: no locale, other bytes unchanged.
#pragma once

#include <string>
#include <string_view>

namespace coursekit::ascii {

constexpr char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

inline std::string lower(std::string_view text) {
    std::string out(text);
    for (char& c : out) c = lower(c);
    return out;
}

}  // namespace coursekit::ascii
