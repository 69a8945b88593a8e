// JSON answers, read with a bound on their nesting.
#pragma once

#include <nlohmann/json.hpp>

#include <string_view>

namespace coursekit {

// The deepest nesting of arrays and objects that an answer may have. The platform's answers are
// a few levels deep, while nlohmann::json copies, compares and prints a value by recursion, one
// stack frame per level: without a bound, one answer could overflow the stack.
inline constexpr int json_max_depth = 64;

// `text` as JSON. Fails with a std::runtime_error that begins with `what` (the answer's name,
// such as "登录应答") when the text is not JSON or nests deeper than json_max_depth.
nlohmann::json parse_json(std::string_view text, std::string_view what);

}  // namespace coursekit
