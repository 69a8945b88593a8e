// Captures formatted log lines, in place of a console destination.
#pragma once

#include <coursekit/classis/UserLogger.h>
#include <coursekit/log.h>

#include <memory>
#include <string>
#include <vector>

namespace coursekit::test {

class CaptureSink final : public logging::Sink {
public:
    void write(std::string_view line) override { lines.emplace_back(line); }
    std::string all() const {
        std::string out;
        for (const auto& l : lines) out += l;
        return out;
    }
    std::vector<std::string> at_level(std::string_view level) const {
        std::vector<std::string> out;
        const std::string mark = " | " + std::string(level) + " | ";
        for (const auto& l : lines)
            if (l.find(mark) != std::string::npos) out.push_back(l);
        return out;
    }
    std::vector<std::string> lines;
};

// Routes the developer log at every level into a fresh capture for its lifetime.
class DeveloperLog {
public:
    DeveloperLog() {
        logging::Facility::instance().remove_all();
        dev::add_console_destination(logging::Level::TRACE, sink);
    }
    ~DeveloperLog() { logging::Facility::instance().remove_all(); }
    DeveloperLog(const DeveloperLog&) = delete;
    DeveloperLog& operator=(const DeveloperLog&) = delete;
    std::shared_ptr<CaptureSink> sink = std::make_shared<CaptureSink>();
};

}  // namespace coursekit::test
