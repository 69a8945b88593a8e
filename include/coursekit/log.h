// The logging facility: levels, destinations with their own filter, minimum level and format,
// and the developer log that diagnostics write to directly.
#pragma once

#include <coursekit/export.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>
#include <version>

#ifdef __cpp_lib_source_location
#include <source_location>
namespace coursekit {
using source_location = std::source_location;
}
#else
namespace coursekit {
// Where the library has no std::source_location (clang 14 with libstdc++ 12), the compiler's
// builtins give the same three facts.
class source_location {
public:
    static constexpr source_location current(const char* file = __builtin_FILE(),
                                             const char* function = __builtin_FUNCTION(),
                                             unsigned line = __builtin_LINE()) noexcept {
        source_location here;
        here.file_ = file;
        here.function_ = function;
        here.line_ = line;
        return here;
    }
    constexpr const char* file_name() const noexcept { return file_; }
    constexpr const char* function_name() const noexcept { return function_; }
    constexpr unsigned line() const noexcept { return line_; }
    constexpr unsigned column() const noexcept { return 0; }

private:
    const char* file_ = "";
    const char* function_ = "";
    unsigned line_ = 0;
};
}  // namespace coursekit
#endif

namespace coursekit::logging {

// The context value `name` that marks a record of the user log; records without it are the
// developer log's.
inline constexpr std::string_view user_channel = "a";

enum class Level : int {
    TRACE = 5,
    DEBUG = 10,
    INFO = 20,
    SUCCESS = 25,
    WARNING = 30,
    ERROR = 40,
    CRITICAL = 50,
};

COURSEKIT_API std::string_view level_name(Level level);
// A level given by its exact capitalised name; nullopt for anything else.
COURSEKIT_API std::optional<Level> level_from_name(std::string_view name);

struct Record {
    Level level;
    std::chrono::system_clock::time_point time;
    std::string_view message;
    source_location where;
    const std::string* channel;  // the bound context value `name`; nullptr when unbound
};

// Where formatted lines go. A test can supply its own.
class COURSEKIT_API Sink {
public:
    virtual ~Sink() = default;
    virtual void write(std::string_view line) = 0;  // one record, line break included
    virtual bool colour() const { return false; }
};

// Writes to a C stream, with colour exactly when that stream is a terminal that takes colour
// (NO_COLOR unset, TERM not "dumb").
class COURSEKIT_API StreamSink final : public Sink {
public:
    explicit StreamSink(std::FILE* stream);
    void write(std::string_view line) override;
    bool colour() const override { return tty_; }

private:
    std::FILE* stream_;
    bool tty_;
};

enum class Format { User, Developer };

struct Destination {
    std::shared_ptr<Sink> sink;
    Level min_level = Level::DEBUG;
    std::function<bool(const Record&)> filter;  // empty: accepts every record
    Format format = Format::Developer;
};

using Clock = std::function<std::chrono::system_clock::time_point()>;

// Formats one record, markup turned into colour codes or dropped. The message is shown as
// `printable` (console.h) shows it, and each of its continuation lines is indented, so that a
// line break in it cannot start what looks like a record of its own.
COURSEKIT_API std::string format_record(const Record& record, Format format, bool colour);

// "src/classis/Course.cpp" -> "classis.Course"; "void ns::X::f(int)" -> "f".
COURSEKIT_API std::string component_of(std::string_view file);
COURSEKIT_API std::string function_of(std::string_view signature);

class COURSEKIT_API Facility {
public:
    // The current session's facility (the process's session's when none is made current).
    static Facility& instance();
    // A facility of its own, for a session to hold; it starts with the initial destination on
    // standard error.
    Facility();

    void add(Destination destination);
    // The one user destination: replaces the one there is, or is added.
    void set_user_destination(Destination destination);
    bool has_user_destination() const { return user_destination_.has_value(); }
    void remove_all();
    void set_clock(Clock clock);  // tests freeze the clock here

    void log(Level level, std::string_view message, const std::string* channel, source_location where);
    // Whether any destination would take a record of this level on this channel (nullptr: the
    // developer log), its filter included; lets costly messages be skipped.
    bool wants(Level level, const std::string* channel) const;

private:
    std::vector<Destination> destinations_;
    std::optional<std::size_t> user_destination_;  // its place in destinations_
    Clock clock_;
};

// A logger with a context value bound to it.
class COURSEKIT_API BoundLogger {
public:
    explicit BoundLogger(std::string name) : name_(std::move(name)) {}
    void log(Level level, std::string_view message, source_location where = source_location::current()) const;
    const std::string& name() const { return name_; }

private:
    std::string name_;
};

}  // namespace coursekit::logging

// The developer log: the facility's own logger, without the user channel's mark.
namespace coursekit::dev {

using logging::Level;
COURSEKIT_API void log(Level level, std::string_view message, source_location where = source_location::current());

inline void trace(std::string_view m, source_location w = source_location::current()) { log(Level::TRACE, m, w); }
inline void debug(std::string_view m, source_location w = source_location::current()) { log(Level::DEBUG, m, w); }
inline void info(std::string_view m, source_location w = source_location::current()) { log(Level::INFO, m, w); }
inline void success(std::string_view m, source_location w = source_location::current()) { log(Level::SUCCESS, m, w); }
inline void warning(std::string_view m, source_location w = source_location::current()) { log(Level::WARNING, m, w); }
inline void error(std::string_view m, source_location w = source_location::current()) { log(Level::ERROR, m, w); }

inline bool enabled(Level level) { return logging::Facility::instance().wants(level, nullptr); }

// Adds the developer destination: records without the user channel's mark, at `min_level` and up.
COURSEKIT_API void add_console_destination(Level min_level, std::shared_ptr<logging::Sink> sink = nullptr);

}  // namespace coursekit::dev
