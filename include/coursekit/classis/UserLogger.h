// The user log: terse lines for the person at the console.
#pragma once

#include <coursekit/export.h>
#include <coursekit/log.h>

#include <exception>
#include <memory>
#include <string_view>

namespace coursekit {

class COURSEKIT_API UserLogger {
public:
    // The value of the context `name` that marks the user channel.
    static constexpr std::string_view channel_mark = logging::user_channel;

    // Binds log_self, and makes the facility's one user destination: standard output when there
    // is none yet, or `sink` in place of the one there is.
    explicit UserLogger(std::shared_ptr<logging::Sink> sink = nullptr);

    void info(std::string_view message) const;
    void error(std::string_view message) const;
    void success(std::string_view message) const;
    void warning(std::string_view message) const;

    void info(const std::exception& e) const { info(std::string_view(e.what())); }
    void error(const std::exception& e) const { error(std::string_view(e.what())); }
    void success(const std::exception& e) const { success(std::string_view(e.what())); }
    void warning(const std::exception& e) const { warning(std::string_view(e.what())); }

    logging::BoundLogger log_self;
};

}  // namespace coursekit
