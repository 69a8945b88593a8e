#include <coursekit/classis/UserLogger.h>

namespace coursekit {
namespace {

bool is_user_record(const logging::Record& r) { return r.channel && *r.channel == logging::user_channel; }

}  // namespace

// A plug-in may make a logger of its own: every user line must still be written once. So there
// is one user destination; a new logger binds the channel, and only a sink given replaces it.
UserLogger::UserLogger(std::shared_ptr<logging::Sink> sink) : log_self(std::string(channel_mark)) {
    auto& facility = logging::Facility::instance();
    if (!sink && facility.has_user_destination()) return;
    if (!sink) sink = std::make_shared<logging::StreamSink>(stdout);
    facility.set_user_destination({std::move(sink), logging::Level::DEBUG, is_user_record, logging::Format::User});
}

void UserLogger::info(std::string_view m) const { log_self.log(logging::Level::INFO, m); }
void UserLogger::error(std::string_view m) const { log_self.log(logging::Level::ERROR, m); }
void UserLogger::success(std::string_view m) const { log_self.log(logging::Level::SUCCESS, m); }
void UserLogger::warning(std::string_view m) const { log_self.log(logging::Level::WARNING, m); }

}  // namespace coursekit
