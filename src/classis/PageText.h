// Text helpers of the course readers.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace coursekit {

// The first value of `key` in the query of `url`, decoded as a form; pairs with an empty value
// do not count. nullopt when there is none.
std::optional<std::string> query_value(std::string_view url, std::string_view key);

// White space removed at both ends, Unicode white space included: the part of `text` between.
std::string_view trimmed_unicode(std::string_view text);
std::string trim_unicode(std::string_view text);

}  // namespace coursekit
