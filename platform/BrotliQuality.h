// The brotli quality of the platform program's answers (its HTTP library's is 11).
#pragma once

namespace coursekit::local {

// From 0 to 11, for every answer compressed after the call.
void set_brotli_quality(int quality);

}  // namespace coursekit::local
