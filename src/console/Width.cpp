#include <coursekit/console.h>

#include "WidthTable.h"
#include "text/Utf8.h"

#include <algorithm>
#include <iterator>

namespace coursekit {
namespace {

template <std::size_t N>
bool listed(const width_table::Range (&table)[N], char32_t c) {
    const auto* at = std::lower_bound(std::begin(table), std::end(table), c,
                                      [](const width_table::Range& r, char32_t v) { return r.last < v; });
    return at != std::end(table) && at->first <= c;
}

// From a table of our own rather than the C library's wcwidth: the same columns whatever the
// system, its locales and its Unicode version, so that tables line up alike everywhere.
int columns_of(char32_t c) {
    if (c < 0x7f) return c >= 0x20 ? 1 : 0;
    if (listed(width_table::zero, c)) return 0;
    return listed(width_table::wide, c) ? 2 : 1;
}

}  // namespace

std::size_t display_width(std::string_view text) {
    std::size_t width = 0;
    for (std::size_t i = 0; i < text.size();) {
        const auto d = utf8::decode(text, i);
        if (d.length == 0) {  // a byte that is not UTF-8 shows as one replacement mark
            ++width;
            ++i;
            continue;
        }
        width += static_cast<std::size_t>(columns_of(d.code_point));
        i += d.length;
    }
    return width;
}

std::string pad_to(std::string_view text, std::size_t columns) {
    std::string out(text);
    const std::size_t width = display_width(text);
    if (width < columns) out.append(columns - width, ' ');
    return out;
}

}  // namespace coursekit
