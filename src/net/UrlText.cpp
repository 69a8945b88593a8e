#include "UrlText.h"

#include <re2/re2.h>

namespace coursekit {

std::string url_for_log(std::string_view text) {
    std::string out(text);
    if (out.find('@') == std::string::npos) return out;  // the common case, without the regex
    // Up to the last @ before the path, query or fragment: whichever @ a URL parser takes as the
    // end of the user part, all of it is masked.
    static const RE2 user_part(R"(([A-Za-z][A-Za-z0-9+.-]*://)[^/?#\s]*@)");
    RE2::GlobalReplace(&out, user_part, "\\1******@");
    return out;
}

}  // namespace coursekit
