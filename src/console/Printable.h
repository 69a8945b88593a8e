// What the sanitiser of <coursekit/console.h> shows as an escape, for writers of other forms.
#pragma once

namespace coursekit {

// Whether `printable` writes code point `c` (of valid UTF-8) as a `\u` escape: the C1 controls,
// the bidirectional marks and the invisible format characters.
bool escaped_code_point(char32_t c);

}  // namespace coursekit
