// The state of one run: the configuration tree, the request layer with its one HTTP session, the
// log facility with its destinations, and the console. The front end owns one for the run; the
// toolkit's free functions and statics (doGet, doPost, GloConfig::data, UserLogger, dev::,
// Console::instance) are views of the session that is current, for the library and its plug-ins
// alike. Without a current session they act on the process's own (tests and tools).
#pragma once

#include <coursekit/config.h>
#include <coursekit/console.h>
#include <coursekit/log.h>
#include <coursekit/service.h>

#include <memory>

namespace coursekit {

class RequestLayer;

class Session {
public:
    Session();
    ~Session();
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    // Takes the request layer, and with it the HTTP session, for the rest of the session.
    void start_requests(std::unique_ptr<RequestLayer> layer);

    ConfigNode& config();
    ConfigReader config_reader() { return ConfigReader(config(), GloConfig::file_name); }
    RequestLayer& requests();  // std::logic_error before start_requests
    logging::Facility& log() { return log_; }
    Console& console() { return console_; }

    // The one current session, or nullptr.
    static Session* current();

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
    void enter();
    void leave();

    // While the session is current its tree is GloConfig::data itself, so that plug-ins that
    // hold a reference to it see the session's; `parked_` then keeps the tree that was there.
    // While it is not, `parked_` is its tree.
    ConfigNode parked_;
    logging::Facility log_;
    Console console_;
    std::unique_ptr<RequestLayer> requests_;  // last: ended first, while the log still writes
    logging::Facility* log_before_ = nullptr;
    Console* console_before_ = nullptr;
    RequestLayer* requests_before_ = nullptr;
};

}  // namespace coursekit
