// The program's few options; without any, the dialogue starts.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace coursekit::front {

// Carries out the options in `args` (the arguments after the program's name) and gives the exit
// status, or nothing when there are none and the dialogue should start.
std::optional<int> handle_arguments(const std::vector<std::string>& args);

}  // namespace coursekit::front
