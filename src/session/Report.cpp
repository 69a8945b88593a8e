#include "Report.h"

#include "console/Printable.h"
#include "console/TerminalOs.h"
#include "text/Utf8.h"

#include <coursekit/report.h>

#include <cstdio>

namespace coursekit {
namespace {

// `\uXXXX`, a surrogate pair past the first plane, as JSON writes any code point.
void put_escape(std::string& out, char32_t c) {
    const auto unit = [&](unsigned u) {
        char e[7];
        std::snprintf(e, sizeof e, "\\u%04x", u);
        out += e;
    };
    if (c > 0xffff) {
        unit(0xd800 + ((c - 0x10000) >> 10));
        unit(0xdc00 + ((c - 0x10000) & 0x3ff));
    } else {
        unit(static_cast<unsigned>(c));
    }
}

}  // namespace

std::string json_document(const nlohmann::json& value) {
    // Valid UTF-8 from here on, and every C0 control escaped already; outside the strings the
    // document is ASCII, so a code point other than ASCII stands inside a string.
    const std::string text = value.dump(2, ' ', false, nlohmann::json::error_handler_t::replace);
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        const auto d = utf8::decode(text, i);
        if (d.length == 0) {  // not from the dump above; never written as it is all the same
            put_escape(out, 0xfffd);
            ++i;
            continue;
        }
        if (d.code_point == 0x7f || escaped_code_point(d.code_point))
            put_escape(out, d.code_point);
        else
            out.append(text, i, d.length);
        i += d.length;
    }
    return out;
}

void report_json(const nlohmann::json& value) { terminal::write(stdout, json_document(value) + "\n"); }

}  // namespace coursekit
