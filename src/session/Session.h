// The state of one run: the configuration tree, the request layer with its one HTTP session, the
// log facility with its destinations, the console, the run's files, the form of its report and
// the reporter of its waits. The front end owns one for the run; tests, tools and the fuzzers use
// the process's own. The toolkit's free functions and statics (doGet, doPost, platform(),
// GloConfig::data, UserLogger, dev::, Console::instance, report_format) are views of the session
// that is current, the plug-in API's shims (the room api/, the one that says so); the library's
// own code is handed the parts it uses (the request layer, the tree, the files, the console).
#pragma once

#include "net/Waiting.h"

#include <coursekit/config.h>
#include <coursekit/console.h>
#include <coursekit/log.h>
#include <coursekit/report.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace coursekit {

class RequestLayer;

// The files of a run, resolved against the working folder once, at start: a plug-in that changes
// the working folder later moves neither the save of config.yml nor anything read after it.
// Before that (the process's session, as tests use it) the names as they stand.
struct RunFiles {
    std::filesystem::path config;
    std::filesystem::path platform;
    std::filesystem::path functions;
};

class Session {
public:
    Session();
    ~Session();
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    // Takes the request layer, and with it the HTTP session, for the rest of the session.
    void start_requests(std::unique_ptr<RequestLayer> layer);
    // Ends the layer and closes its connections; tests and tools then may start another.
    void end_requests();

    ConfigNode& config();
    ConfigReader config_reader() { return ConfigReader(config(), GloConfig::file_name); }
    RequestLayer& requests();  // std::logic_error before start_requests
    logging::Facility& log() { return log_; }
    Console& console() { return console_; }

    const RunFiles& files() const { return files_; }
    // Fixes the files against the working folder as it is now; start-up does it first.
    void resolve_files();

    ReportFormat report_format() const { return report_format_; }
    const std::vector<std::string>& plugin_arguments() const { return plugin_arguments_; }
    void set_report_request(ReportFormat format, std::vector<std::string> arguments);

    // Told of every wait of this session's requests; empty (the default) is told nothing.
    const WaitReporter& wait_reporter() const { return wait_reporter_; }
    void set_wait_reporter(WaitReporter reporter) { wait_reporter_ = std::move(reporter); }

    // The session made current, or the process's own when none is.
    static Session& current();
    // The process's own session: current whenever no other is.
    static Session& process();

    // Makes `session` the current one for this guard's lifetime. One session is current at a
    // time: a guard for a second one while another is current is a std::logic_error.
    class Current {
    public:
        explicit Current(Session& session);
        ~Current();
        Current(const Current&) = delete;
        Current& operator=(const Current&) = delete;

    private:
        Session& session_;
        bool engaged_ = false;  // false for a session that was current already
    };

private:
    // While the session is current its tree is GloConfig::data itself, so that plug-ins that
    // hold a reference to it see the session's; `parked_` then keeps the process's tree, which
    // was there. While it is not, `parked_` is its tree.
    ConfigNode parked_;
    logging::Facility log_;
    Console console_;
    RunFiles files_;
    ReportFormat report_format_ = ReportFormat::text;
    std::vector<std::string> plugin_arguments_;
    WaitReporter wait_reporter_;
    std::unique_ptr<RequestLayer> requests_;  // last: ended first, while the log still writes
};

}  // namespace coursekit
