// What `coursekit --version` prints: the program, the libraries it runs with and their versions
// (as `curl -V` names them), and the licence.
#pragma once

#include <string>

namespace coursekit::front {

std::string version_text();

}  // namespace coursekit::front
