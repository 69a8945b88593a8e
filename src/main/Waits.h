// The console's spinner for the request layer's waits.
#pragma once

namespace coursekit {
class Session;
}

namespace coursekit::front {

// From now on, a wait of the session's request layer that lasts shows the console's wait indicator,
// when standard error is a terminal.
void show_waits_at_the_console(Session& session);

}  // namespace coursekit::front
