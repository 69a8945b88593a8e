// The toolkit's names for the run's state, each the current session's: the modules below the
// session declare them, and only here are they bound to it, so that none of those modules
// includes the session nor keeps a slot of its own.
#include "Session.h"

#include "config/Paths.h"
#include "utils/RequestLayer.h"
#include "utils/Waiting.h"

#include <coursekit/console.h>
#include <coursekit/log.h>
#include <coursekit/report.h>
#include <coursekit/service.h>

namespace coursekit {

logging::Facility& logging::Facility::instance() { return Session::current().log(); }

Console& Console::instance() { return Session::current().console(); }

RequestLayer& RequestLayer::instance() { return Session::current().requests(); }

const PlatformSettings& platform() { return Session::current().requests().platform(); }

const WaitReporter& wait_reporter() { return Session::current().wait_reporter(); }

void set_wait_reporter(WaitReporter reporter) { Session::current().set_wait_reporter(std::move(reporter)); }

ReportFormat report_format() { return Session::current().report_format(); }

const std::vector<std::string>& plugin_arguments() { return Session::current().plugin_arguments(); }

const std::filesystem::path& paths::config_file() { return Session::current().files().config; }
const std::filesystem::path& paths::platform_file() { return Session::current().files().platform; }
const std::filesystem::path& paths::functions_dir() { return Session::current().files().functions; }

}  // namespace coursekit
