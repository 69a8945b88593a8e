// Reading a typed line as a whole decimal number.
#pragma once

#include <coursekit/export.h>

#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace coursekit {

// A line that is not a whole decimal number.
class COURSEKIT_API NumberFormatError : public std::invalid_argument {
public:
    using std::invalid_argument::invalid_argument;
};

struct COURSEKIT_API WholeNumber {
    bool negative = false;
    std::string digits;  // ASCII, without leading zeros; "0" for zero

    // The value, or nothing when it does not fit a long long.
    std::optional<long long> value() const;
    std::string str() const { return (negative ? "-" : "") + digits; }
};

// An optional sign directly followed by decimal digits of any script (full-width ones
// included), with single underscores allowed between digits and white space of any kind,
// the ideographic space included, around it. Throws NumberFormatError for anything else.
COURSEKIT_API WholeNumber parse_whole_number(std::string_view line);

}  // namespace coursekit
