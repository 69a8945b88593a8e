#include <coursekit/wholenumber.h>

#include "text/Utf8.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdint>
#include <vector>

namespace coursekit {
namespace {

// The zero of every run of ten decimal digits (general category Nd) in Unicode 15.0; each run
// holds the digits 0 to 9 in order.
constexpr std::array<char32_t, 68> digit_zeros = {
    0x30,    0x660,   0x6F0,   0x7C0,   0x966,   0x9E6,   0xA66,   0xAE6,   0xB66,   0xBE6,   0xC66,   0xCE6,
    0xD66,   0xDE6,   0xE50,   0xED0,   0xF20,   0x1040,  0x1090,  0x17E0,  0x1810,  0x1946,  0x19D0,  0x1A80,
    0x1A90,  0x1B50,  0x1BB0,  0x1C40,  0x1C50,  0xA620,  0xA8D0,  0xA900,  0xA9D0,  0xA9F0,  0xAA50,  0xABF0,
    0xFF10,  0x104A0, 0x10D30, 0x11066, 0x110F0, 0x11136, 0x111D0, 0x112F0, 0x11450, 0x114D0, 0x11650, 0x116C0,
    0x11730, 0x118E0, 0x11950, 0x11C50, 0x11D50, 0x11DA0, 0x11F50, 0x16A60, 0x16AC0, 0x16B50, 0x1D7CE, 0x1D7D8,
    0x1D7E2, 0x1D7EC, 0x1D7F6, 0x1E140, 0x1E2F0, 0x1E4F0, 0x1E950, 0x1FBF0};

// The digit value of `c`, or -1.
int digit_value(char32_t c) {
    const auto it = std::upper_bound(digit_zeros.begin(), digit_zeros.end(), c);
    if (it == digit_zeros.begin()) return -1;
    const char32_t zero = *(it - 1);
    return c - zero < 10 ? static_cast<int>(c - zero) : -1;
}

// Unicode white space, as a text-to-number conversion strips it.
bool is_space(char32_t c) {
    return (c >= 0x9 && c <= 0xD) || (c >= 0x1C && c <= 0x20) || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

std::vector<char32_t> code_points(std::string_view line) {
    std::vector<char32_t> out;
    for (std::size_t i = 0; i < line.size();) {
        const auto d = utf8::decode(line, i);
        if (d.length == 0) throw NumberFormatError("not valid UTF-8 text");
        out.push_back(d.code_point);
        i += d.length;
    }
    return out;
}

[[noreturn]] void refuse(std::string_view line) {
    throw NumberFormatError("invalid whole number: \"" + std::string(line) + "\"");
}

}  // namespace

std::optional<long long> WholeNumber::value() const {
    long long v = 0;
    // Parsed with its sign, so that the smallest long long fits too.
    const std::string text = str();
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
    if (ec != std::errc{} || end != text.data() + text.size()) return std::nullopt;
    return v;
}

WholeNumber parse_whole_number(std::string_view line) {
    const auto cps = code_points(line);
    std::size_t first = 0, last = cps.size();
    while (first < last && is_space(cps[first])) ++first;
    while (last > first && is_space(cps[last - 1])) --last;

    WholeNumber number;
    if (first < last && (cps[first] == U'+' || cps[first] == U'-')) number.negative = cps[first++] == U'-';
    if (first == last) refuse(line);
    bool after_digit = false;
    for (std::size_t i = first; i < last; ++i) {
        if (cps[i] == U'_') {
            // one underscore, between two digits
            if (!after_digit || i + 1 == last || digit_value(cps[i + 1]) < 0) refuse(line);
            after_digit = false;
            continue;
        }
        const int d = digit_value(cps[i]);
        if (d < 0) refuse(line);
        if (!(number.digits.empty() && d == 0)) number.digits += static_cast<char>('0' + d);
        after_digit = true;
    }
    if (number.digits.empty()) {
        number.digits = "0";
        number.negative = false;
    }
    return number;
}

}  // namespace coursekit
