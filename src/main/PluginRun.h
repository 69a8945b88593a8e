// Running a plug-in's code, and the one way its failures are taken, for the menu and for
// `coursekit run`.
#pragma once

#include "Plugins.h"

#include <functional>
#include <optional>
#include <stdexcept>
#include <string>

namespace coursekit::front {

// A failure with a Chinese text of the program's own for the user log (a plug-in without a run,
// a number outside the menu); what() is the developer log's text.
class ShownFailure : public std::runtime_error {
public:
    ShownFailure(const std::string& what, std::string shown) : std::runtime_error(what), shown(std::move(shown)) {}
    std::string shown;
};

// How a step failed: `what` whole for the developer log, and `shown` when the program has a text
// of its own for the user log (else the user log shows the last line of `what`).
struct StepFailure {
    std::string what;
    std::string shown;
};

// Calls `step` and gives how it failed, whatever it threw (an error, or any other value); nothing
// when it returned. The end of console input and the end of the program pass through.
std::optional<StepFailure> failure_of(const std::function<void()>& step);

// The name a plug-in's failure is told under: its disName, or its entry when reading even that
// fails.
std::string failure_name(const FunctionPlugin& plugin, const std::string& entry);

// Calls the plug-in's run with `user` and `log` under the crash notice that names it (`name`,
// entry `entry`); ShownFailure when it has no run.
void run_plugin_code(FunctionPlugin& plugin, const std::string& name, const std::string& entry, User& user,
                     UserLogger& log);

}  // namespace coursekit::front
