#include "Session.h"

#include "console/Current.h"
#include "log/Current.h"
#include "utils/RequestLayer.h"

#include <stdexcept>
#include <utility>

namespace coursekit {
namespace {

Session* current_session = nullptr;

}  // namespace

Session::Session() = default;

Session::~Session() = default;

Session* Session::current() { return current_session; }

void Session::start_requests(std::unique_ptr<RequestLayer> layer) {
    if (requests_) throw std::logic_error("a session's request layer is made once");
    requests_ = std::move(layer);
    if (current_session == this) RequestLayer::use(requests_.get());
}

ConfigNode& Session::config() { return current_session == this ? GloConfig::data : parked_; }

RequestLayer& Session::requests() {
    if (!requests_) throw std::logic_error("the session's request layer is used before it is made");
    return *requests_;
}

void Session::enter() {
    std::swap(GloConfig::data, parked_);
    log_before_ = logging::detail::use_facility(&log_);
    console_before_ = detail::use_console(&console_);
    requests_before_ = RequestLayer::use(requests_.get());
    current_session = this;
}

void Session::leave() {
    current_session = nullptr;
    RequestLayer::use(requests_before_);
    detail::use_console(console_before_);
    logging::detail::use_facility(log_before_);
    std::swap(GloConfig::data, parked_);
}

Session::Current::Current(Session& session) : session_(session) {
    if (current_session == &session) return;
    if (current_session) throw std::logic_error("a session is made current while another one is");
    session.enter();
    engaged_ = true;
}

Session::Current::~Current() {
    if (engaged_) session_.leave();
}

}  // namespace coursekit
