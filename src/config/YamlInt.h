// An int of YAML 1.1 taken apart, the one reading of its forms for the tree and for Python's
// view of it: header-only, because the Python support sees only the library's plug-in API.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace coursekit {

// A sign; 0x, 0b, a leading 0 (octal: 010 is 8) or groups of base 60 between colons (1:30 is 90);
// underscores dropped. The tree sums it as a double, Python as an exact int.
struct YamlInt {
    bool negative = false;
    int base = 10;                    // 2, 8, 10, 16, or 60
    std::vector<std::string> groups;  // the digits in `base`; in base 60, each group in decimal
};

inline YamlInt yaml_int_parts(std::string_view scalar) {
    std::string digits;
    for (const char c : scalar)
        if (c != '_') digits += c;
    YamlInt n;
    std::string_view body = digits;
    n.negative = body.starts_with('-');
    if (n.negative || body.starts_with('+')) body.remove_prefix(1);
    if (body.find(':') != std::string_view::npos) {
        n.base = 60;
        for (std::size_t from = 0;;) {
            const auto colon = body.find(':', from);
            n.groups.emplace_back(body.substr(from, colon - from));
            if (colon == std::string_view::npos) break;
            from = colon + 1;
        }
        return n;
    }
    if (body.starts_with("0x")) {
        n.base = 16, body.remove_prefix(2);
    } else if (body.starts_with("0b")) {
        n.base = 2, body.remove_prefix(2);
    } else if (body.size() > 1 && body.starts_with('0')) {
        n.base = 8, body.remove_prefix(1);
    }
    n.groups.emplace_back(body);
    return n;
}

}  // namespace coursekit
