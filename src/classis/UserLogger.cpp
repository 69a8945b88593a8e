#include <coursekit/classis/UserLogger.h>

namespace coursekit {
namespace {

bool is_user_record(const logging::Record& r) { return r.channel && *r.channel == logging::user_channel; }

}  // namespace

UserLogger::UserLogger(std::shared_ptr<logging::Sink> sink) : log_self(std::string(channel_mark)) {
    if (!sink) sink = std::make_shared<logging::StreamSink>(stdout);
    logging::Facility::instance().add({std::move(sink), logging::Level::DEBUG, is_user_record, logging::Format::User});
}

void UserLogger::info(std::string_view m) const { log_self.log(logging::Level::INFO, m); }
void UserLogger::error(std::string_view m) const { log_self.log(logging::Level::ERROR, m); }
void UserLogger::success(std::string_view m) const { log_self.log(logging::Level::SUCCESS, m); }
void UserLogger::warning(std::string_view m) const { log_self.log(logging::Level::WARNING, m); }

}  // namespace coursekit
