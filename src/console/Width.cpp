#include <coursekit/console.h>

#include "text/Utf8.h"

#include <locale.h>
#include <algorithm>
#include <clocale>
#include <cwchar>

namespace coursekit {
namespace {

// The C library knows the width of every character, but only under a UTF-8 locale; one is made
// for this use alone, so the program's own locale stays as it is.
locale_t utf8_locale() {
    static const locale_t locale = ::newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0));
    return locale;
}

int columns_of(char32_t c) {
    if (c < 0x7f) return c >= 0x20 ? 1 : 0;
    const int w = ::wcwidth(static_cast<wchar_t>(c));
    return w < 0 ? 1 : w;
}

}  // namespace

std::size_t display_width(std::string_view text) {
    const locale_t utf8 = utf8_locale();
    const locale_t previous = utf8 ? ::uselocale(utf8) : static_cast<locale_t>(0);
    std::size_t width = 0;
    for (std::size_t i = 0; i < text.size();) {
        const auto d = utf8::decode(text, i);
        if (d.length == 0) {  // a byte that is not UTF-8 shows as one replacement mark
            ++width;
            ++i;
            continue;
        }
        width += static_cast<std::size_t>(utf8 ? columns_of(d.code_point) : 1);
        i += d.length;
    }
    if (utf8) ::uselocale(previous);
    return width;
}

std::string pad_to(std::string_view text, std::size_t columns) {
    std::string out(text);
    const std::size_t width = display_width(text);
    if (width < columns) out.append(columns - width, ' ');
    return out;
}

}  // namespace coursekit
