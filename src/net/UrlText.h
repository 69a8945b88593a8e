// URLs on the developer log: the user part (user:password@) of every URL in a text is masked, as
// the password field of a logged form is; the user log names hosts alone.
#pragma once

#include <string>
#include <string_view>

namespace coursekit {

// `text` with the user part of each URL in it ("https://alice:pw@host/...") shown as "******@".
std::string url_for_log(std::string_view text);

}  // namespace coursekit
