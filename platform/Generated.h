// A catalogue of a chosen size, for measuring whole sessions against the local platform.
#pragma once

#include "Pages.h"

namespace coursekit::local {

// The demo account (13800138000 / demo1234) with `courses` generated courses, each with a
// chapter tree of three to six units (nested and locked chapters, task counts) and statistics.
// The same number gives the same catalogue. Throws std::invalid_argument outside 0..100000.
Catalogue generated_catalogue(int courses);

}  // namespace coursekit::local
