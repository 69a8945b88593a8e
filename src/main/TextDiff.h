// A unified diff of two texts, line by line, as `diff -u` shows one: for `coursekit plugin update`.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace coursekit::front {

// The hunks ("@@ -a,b +c,d @@" and the lines, each with " ", "-" or "+") that turn `before` into
// `after`, with `context` unchanged lines around each change; empty when they are the same.
// Texts of more than `max_lines` lines each are not compared: the one line then says so.
std::string unified_diff(std::string_view before, std::string_view after, std::size_t context = 3,
                         std::size_t max_lines = 4000);

}  // namespace coursekit::front
