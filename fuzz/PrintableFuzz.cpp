// What the console and the log write of any text: no byte or character that a terminal acts on,
// and printable text unchanged.
#include "Fuzz.h"

#include "text/Utf8.h"

#include <coursekit/console.h>

using namespace coursekit;

namespace {

bool acts_on_terminal(char32_t c) {
    return c < 0x20 || (c >= 0x7f && c <= 0x9f) || (c >= 0x202a && c <= 0x202e) || (c >= 0x2066 && c <= 0x2069);
}

// Whether `text` is UTF-8 without any such character, line break and tab excepted when kept.
bool only_printable(std::string_view text, bool keep_breaks) {
    for (std::size_t i = 0; i < text.size();) {
        const auto d = utf8::decode(text, i);
        if (d.length == 0) return false;
        const bool kept = keep_breaks && (d.code_point == '\n' || d.code_point == '\t');
        if (acts_on_terminal(d.code_point) && !kept) return false;
        i += d.length;
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text = fuzz::text(data, size);
    const std::string plain = printable(text), one_line = printable_inline(text);
    fuzz::expect(only_printable(plain, true), "printable leaves nothing a terminal acts on but line break and tab");
    fuzz::expect(only_printable(one_line, false), "printable_inline leaves nothing a terminal acts on");
    if (only_printable(text, true)) fuzz::expect(plain == text, "printable text passes unchanged");
    if (only_printable(text, false)) fuzz::expect(one_line == text, "printable text passes unchanged in one line");
    // Backslashes pass unchanged, so what comes out is printable text and passes as it is.
    fuzz::expect(printable(plain) == plain, "printable is idempotent");
    fuzz::expect(printable_inline(one_line) == one_line, "printable_inline is idempotent");
    fuzz::expect(printable_inline(plain) == one_line, "printable_inline after printable is printable_inline");
    return 0;
}
