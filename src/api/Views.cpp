// The plug-in API's shims: the toolkit's names for the run's state, each the current session's.
// Plug-ins, native and Python, have no session to pass, so these names look it up; the library's
// own code takes what it uses as parameters (the request layer, the tree, the run's files) and
// reaches these only through the thin overloads kept for plug-ins. The modules below the session
// declare them, and only here are they bound to it, so that none of those modules includes the
// session nor keeps a slot of its own.
#include "session/Session.h"

#include "config/Paths.h"
#include "config/Store.h"
#include "net/RequestLayer.h"

#include <coursekit/console.h>
#include <coursekit/log.h>
#include <coursekit/report.h>
#include <coursekit/service.h>

namespace coursekit {

// A static object of the plug-in ABI: while a session is current, its tree is this one
// (Session::Current swaps the trees).
ConfigNode GloConfig::data;

void GloConfig::init_yaml_data() {
    Session& session = Session::current();
    session.config() = store::load_file(session.files().config);
}

void GloConfig::release_yaml_data() { store::save(); }

void store::save(std::optional<std::string_view> cookie) {
    Session& session = Session::current();
    save(session.config(), session.files().config, cookie);
}

std::string store::saved_cookie() { return saved_cookie(Session::current().config()); }

void store::set_saved_cookie(std::string_view cookie) { set_saved_cookie(Session::current().config(), cookie); }

logging::Facility& logging::Facility::instance() { return Session::current().log(); }

Console& Console::instance() { return Session::current().console(); }

RequestLayer& RequestLayer::instance() { return Session::current().requests(); }

const PlatformSettings& platform() { return Session::current().requests().platform(); }

ReportFormat report_format() { return Session::current().report_format(); }

const std::vector<std::string>& plugin_arguments() { return Session::current().plugin_arguments(); }

const std::filesystem::path& paths::config_file() { return Session::current().files().config; }
const std::filesystem::path& paths::platform_file() { return Session::current().files().platform; }
const std::filesystem::path& paths::functions_dir() { return Session::current().files().functions; }

}  // namespace coursekit
