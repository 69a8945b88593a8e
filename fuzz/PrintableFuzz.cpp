// What the console and the log write of any text: no byte or character that a terminal acts on
// or that reorders or hides text, and printable text unchanged.
#include "Fuzz.h"

#include "text/Utf8.h"

#include <coursekit/console.h>

using namespace coursekit;

namespace {

// Controls, and what reorders or hides text: bidi marks and controls, line and paragraph
// separators, and the invisible format characters but the joiners.
bool acts_on_terminal(char32_t c) {
    if (c < 0x20 || (c >= 0x7f && c <= 0x9f)) return true;
    constexpr char32_t bidi_and_separators[] = {0x61c,  0x200e, 0x200f, 0x2028, 0x2029, 0x202a, 0x202b,
                                                0x202c, 0x202d, 0x202e, 0x2066, 0x2067, 0x2068, 0x2069};
    for (char32_t b : bidi_and_separators)
        if (c == b) return true;
    const bool joiner = c == 0x200c || c == 0x200d;
    const bool invisible_format = c == 0xad || c == 0x180e || c == 0x200b || (c >= 0x2060 && c <= 0x206f) ||
                                  c == 0xfeff || (c >= 0xfff9 && c <= 0xfffb) || (c >= 0x1bca0 && c <= 0x1bca3) ||
                                  (c >= 0x1d173 && c <= 0x1d17a) || c == 0xe0001 || (c >= 0xe0020 && c <= 0xe007f);
    return invisible_format && !joiner;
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
