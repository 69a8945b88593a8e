#include <coursekit/console.h>

#include "Printable.h"

#include "text/Utf8.h"

namespace coursekit {
namespace {

constexpr char hex[] = "0123456789abcdef";

// Code points that a terminal acts on instead of showing: C1 controls (U+009B is CSI, U+009D
// OSC). And those that change what a reader sees without showing themselves: the bidirectional
// marks, embeddings, overrides and isolates, which reorder what follows; the line and paragraph
// separators; and the invisible format characters (zero-width space, word joiner and invisible
// operators, byte order mark, soft hyphen, interlinear annotation, tags, ...), which hide text or
// split a word unseen. The zero-width joiner and non-joiner stay: emoji sequences and several
// scripts need them, and they hide nothing.
struct Range {
    char32_t first, last;
};
constexpr Range escaped_ranges[] = {
    {0x80, 0x9f},       {0xad, 0xad},       {0x61c, 0x61c},     {0x180e, 0x180e},   {0x200b, 0x200b},
    {0x200e, 0x200f},   {0x2028, 0x202e},   {0x2060, 0x206f},   {0xfeff, 0xfeff},   {0xfff9, 0xfffb},
    {0x1bca0, 0x1bca3}, {0x1d173, 0x1d17a}, {0xe0001, 0xe0001}, {0xe0020, 0xe007f},
};

constexpr bool escaped(char32_t c) {
    for (const auto& r : escaped_ranges) {  // in order, so most text leaves at once
        if (c < r.first) return false;
        if (c <= r.last) return true;
    }
    return false;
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

// \uNNNN, or \UNNNNNNNN past the first plane.
void put_code_point(std::string& out, char32_t c) {
    const int digits = c > 0xffff ? 8 : 4;
    out += c > 0xffff ? "\\U" : "\\u";
    for (int shift = 4 * (digits - 1); shift >= 0; shift -= 4) out += hex[(c >> shift) & 0xf];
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
        } else if (escaped(d.code_point)) {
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

bool escaped_code_point(char32_t c) { return escaped(c); }

std::string printable(std::string_view text) { return shown(text, true); }

std::string printable_inline(std::string_view text) { return shown(text, false); }

}  // namespace coursekit
