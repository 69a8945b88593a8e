#include <coursekit/classis/UserLogger.h>

namespace coursekit {
namespace {

bool is_user_record(const logging::Record& r) { return r.channel && *r.channel == UserLogger::channel_mark; }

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

namespace coursekit::dev {

void add_console_destination(Level min_level, std::shared_ptr<logging::Sink> sink) {
    if (!sink) sink = std::make_shared<logging::StreamSink>(stdout);
    auto not_user = [](const logging::Record& r) { return !r.channel || *r.channel != UserLogger::channel_mark; };
    logging::Facility::instance().add({std::move(sink), min_level, not_user, logging::Format::Developer});
}

}  // namespace coursekit::dev
