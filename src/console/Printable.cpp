#include <coursekit/console.h>

#include "text/Utf8.h"

namespace coursekit {
namespace {

constexpr char hex[] = "0123456789abcdef";

// Code points that a terminal acts on instead of showing: C1 controls (U+009B is CSI, U+009D
// OSC) and the bidirectional embeddings, overrides and isolates, which reorder what follows.
constexpr bool acts_on_terminal(char32_t c) {
    return (c >= 0x80 && c <= 0x9f) || (c >= 0x202a && c <= 0x202e) || (c >= 0x2066 && c <= 0x2069);
}

void put_byte(std::string& out, unsigned char b) {
    switch (b) {
        case '\n': out += "\\n"; return;
        case '\r': out += "\\r"; return;
        case '\t': out += "\\t"; return;
        default: break;
    }
    const char e[] = {'\\', 'x', hex[b >> 4], hex[b & 0xf]};
    out.append(e, sizeof e);
}

void put_code_point(std::string& out, char32_t c) {
    const char e[] = {'\\', 'u', hex[(c >> 12) & 0xf], hex[(c >> 8) & 0xf], hex[(c >> 4) & 0xf], hex[c & 0xf]};
    out.append(e, sizeof e);
}

std::string shown(std::string_view text, bool keep_breaks) {
    std::string out;
    std::size_t copied = 0;  // text before this offset is in `out` already
    const auto flush = [&](std::size_t upto) {
        if (out.empty()) out.reserve(text.size() + 16);
        out.append(text.data() + copied, upto - copied);
    };
    for (std::size_t i = 0; i < text.size();) {
        const auto b = static_cast<unsigned char>(text[i]);
        if (b >= 0x20 && b < 0x7f) {  // the common case: nothing to decide
            ++i;
            continue;
        }
        if (b < 0x80) {
            if (keep_breaks && (b == '\n' || b == '\t')) {
                ++i;
                continue;
            }
            flush(i);
            put_byte(out, b);
            copied = ++i;
            continue;
        }
        const auto d = utf8::decode(text, i);
        if (d.length == 0) {  // each byte on its own, so a lone 0x9b cannot act as CSI
            flush(i);
            put_byte(out, b);
            copied = ++i;
        } else if (acts_on_terminal(d.code_point)) {
            flush(i);
            put_code_point(out, d.code_point);
            copied = i += d.length;
        } else {
            i += d.length;
        }
    }
    if (copied == 0) return std::string(text);
    flush(text.size());
    return out;
}

}  // namespace

std::string printable(std::string_view text) { return shown(text, true); }

std::string printable_inline(std::string_view text) { return shown(text, false); }

}  // namespace coursekit
