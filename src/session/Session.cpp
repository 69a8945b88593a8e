#include "Session.h"

#include "net/RequestLayer.h"

#include <coursekit/service.h>

#include <stdexcept>
#include <utility>

namespace coursekit {
namespace {

// The one slot: the session made current, nullptr while the process's own is.
Session* made_current = nullptr;

}  // namespace

Session::Session() : files_{GloConfig::file_name, PlatformSettings::file_name, "functions"} {}

Session::~Session() = default;

Session& Session::process() {
    static Session own;
    return own;
}

Session& Session::current() { return made_current ? *made_current : process(); }

void Session::start_requests(std::unique_ptr<RequestLayer> layer) {
    if (requests_) throw std::logic_error("a session's request layer is made once");
    requests_ = std::move(layer);
    requests_->report_waits_to(&wait_reporter_);
}

void Session::end_requests() { requests_.reset(); }

ConfigNode& Session::config() {
    if (this == &current()) return GloConfig::data;
    if (this == &process()) return made_current->parked_;  // parked there while the other is current
    return parked_;
}

RequestLayer& Session::requests() {
    if (!requests_) throw std::logic_error("the request layer is used before its initialisation");
    return *requests_;
}

void Session::resolve_files() {
    const auto here = std::filesystem::current_path();
    files_ = RunFiles{here / GloConfig::file_name, here / PlatformSettings::file_name, here / "functions"};
}

void Session::set_report_request(ReportFormat format, std::vector<std::string> arguments) {
    report_format_ = format;
    plugin_arguments_ = std::move(arguments);
}

Session::Current::Current(Session& session) : session_(session) {
    if (&current() == &session) return;
    if (made_current) throw std::logic_error("a session is made current while another one is");
    std::swap(GloConfig::data, session.parked_);
    made_current = &session;
    engaged_ = true;
}

Session::Current::~Current() {
    if (!engaged_) return;
    made_current = nullptr;
    std::swap(GloConfig::data, session_.parked_);
}

}  // namespace coursekit
