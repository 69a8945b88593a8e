// The menu's number reading accepts exactly the forms of its rule, checked against an
// independent statement of the rule as a regular expression over Unicode classes.
#include "Fuzz.h"

#include <coursekit/wholenumber.h>

#include <re2/re2.h>

#include <charconv>

using namespace coursekit;

namespace {

// White space as the reader knows it, and decimal digits of every script.
constexpr const char* space =
    "[\\t\\n\\x0b\\f\\r\\x1c-\\x20\\x{85}\\x{a0}\\x{1680}\\x{2000}-\\x{200a}\\x{2028}\\x{2029}\\x{202f}\\x{205f}\\x{"
    "3000}]";
const RE2& rule() {
    static const RE2 r(std::string("(?s)") + space + "*([+-]?)(\\p{Nd}(?:_?\\p{Nd})*)" + space + "*");
    return r;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string line = fuzz::text(data, size);
    std::string sign, digits;
    const bool matches = RE2::FullMatch(line, rule(), &sign, &digits);
    try {
        const WholeNumber n = parse_whole_number(line);
        fuzz::expect(matches, "only the rule's forms are accepted");
        fuzz::expect(!n.digits.empty() && (n.digits == "0" || n.digits[0] != '0'), "digits are normalised");
        fuzz::expect(!(n.negative && n.digits == "0"), "zero has no sign");
        // For ASCII digits the value is the plain reading of the text without its underscores.
        std::string ascii;
        for (char c : digits)
            if (c != '_') ascii += c;
        if (ascii.find_first_not_of("0123456789") == std::string::npos) {
            const auto first = ascii.find_first_not_of('0');
            fuzz::expect(n.digits == (first == std::string::npos ? "0" : ascii.substr(first)),
                         "ASCII digits read as typed");
            fuzz::expect(n.negative == (sign == "-" && n.digits != "0"), "the sign is kept");
        }
    } catch (const NumberFormatError&) {
        fuzz::expect(!matches, "every form of the rule is accepted");
    }
    return 0;
}
