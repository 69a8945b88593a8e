// The console front end: start-up, sign-in dialogue, menu.
#pragma once

namespace coursekit::front {

// Runs the whole program; returns its exit status.
int run();

}  // namespace coursekit::front
