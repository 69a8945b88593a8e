#include <coursekit/log.h>

#include "console/Terminal.h"
#include "console/TerminalOs.h"

#include <coursekit/console.h>

#include <array>
#include <ctime>
#include <utility>

namespace coursekit::logging {
namespace {

struct LevelInfo {
    Level level;
    std::string_view name;
    std::string_view colour;  // ANSI attributes for the level's name and message
};

constexpr std::array<LevelInfo, 7> levels{{
    {Level::TRACE, "TRACE", "\x1b[1m\x1b[36m"},
    {Level::DEBUG, "DEBUG", "\x1b[1m\x1b[34m"},
    {Level::INFO, "INFO", "\x1b[1m"},
    {Level::SUCCESS, "SUCCESS", "\x1b[1m\x1b[32m"},
    {Level::WARNING, "WARNING", "\x1b[1m\x1b[33m"},
    {Level::ERROR, "ERROR", "\x1b[1m\x1b[31m"},
    {Level::CRITICAL, "CRITICAL", "\x1b[1m\x1b[41m"},
}};

constexpr std::string_view reset = "\x1b[0m";
constexpr std::string_view green = "\x1b[32m";
constexpr std::string_view cyan = "\x1b[36m";

const LevelInfo* info_of(Level level) {
    for (const auto& l : levels)
        if (l.level == level) return &l;
    return nullptr;
}

std::string_view level_colour(Level level) {
    const auto* l = info_of(level);
    return l ? l->colour : std::string_view{};
}

class Painter {
public:
    Painter(std::string& out, bool colour) : out_(out), colour_(colour) {}
    void put(std::string_view text, std::string_view colour) {
        if (colour_ && !colour.empty()) {
            out_ += colour;
            out_ += text;
            out_ += reset;
        } else {
            out_ += text;
        }
    }
    void plain(std::string_view text) { out_ += text; }

private:
    std::string& out_;
    bool colour_;
};

std::string local_time(std::chrono::system_clock::time_point t, bool with_date) {
    const std::time_t secs = std::chrono::system_clock::to_time_t(t);
    std::tm tm{};
#ifdef _WIN32
    localtime_s(&tm, &secs);
#else
    localtime_r(&secs, &tm);
#endif
    char buf[40];
    if (!with_date) {
        std::strftime(buf, sizeof buf, "%H:%M:%S", &tm);
        return buf;
    }
    std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &tm);
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count() % 1000;
    char frac[8];
    std::snprintf(frac, sizeof frac, ".%03d", static_cast<int>(ms < 0 ? ms + 1000 : ms));
    return std::string(buf) + frac;
}

// Put before each continuation line of a message, so that no line a message holds can pass for a
// record of its own.
constexpr std::string_view continuation = "    ";

// The message as it may reach a terminal: sanitised, and every continuation line indented.
std::string body_of(std::string_view message) {
    std::string shown = printable(message);
    std::size_t breaks = 0;
    for (std::size_t at = shown.find('\n'); at != std::string::npos; at = shown.find('\n', at + 1)) ++breaks;
    if (breaks == 0) return shown;
    std::string out;
    out.reserve(shown.size() + breaks * continuation.size());
    for (std::size_t i = 0; i < shown.size(); ++i) {
        out += shown[i];
        // an empty continuation line stays empty, without trailing blanks
        if (shown[i] == '\n' && i + 1 < shown.size() && shown[i + 1] != '\n') out += continuation;
    }
    return out;
}

}  // namespace

std::string_view level_name(Level level) {
    const auto* l = info_of(level);
    return l ? l->name : std::string_view{"LEVEL"};
}

std::optional<Level> level_from_name(std::string_view name) {
    for (const auto& l : levels)
        if (l.name == name) return l.level;
    return std::nullopt;
}

std::string component_of(std::string_view file) {
    std::string_view path = file;
    // A compiler launcher (ccache with a base folder) may have named the source relative to the
    // build folder: ../../src/net/Request.cpp is src/net/Request.cpp too.
    while (path.starts_with("../")) path.remove_prefix(3);
    if (path.starts_with("src/"))
        path.remove_prefix(4);
    else if (const auto slash = path.rfind('/'); slash != std::string_view::npos)
        path.remove_prefix(slash + 1);
    if (const auto dot = path.rfind('.'); dot != std::string_view::npos && dot > 0) path = path.substr(0, dot);
    // A unit's POSIX and Windows forms log as the one unit they are.
    for (const std::string_view system : {"Posix", "Windows"})
        if (path.size() > system.size() && path.ends_with(system) && path[path.size() - system.size() - 1] != '/')
            path.remove_suffix(system.size());
    std::string out(path);
    for (auto& c : out)
        if (c == '/') c = '.';
    return out;
}

std::string function_of(std::string_view signature) {
    std::string_view s = signature;
    if (const auto paren = s.find('('); paren != std::string_view::npos) s = s.substr(0, paren);
    // drop template arguments at the end, e.g. "f<int>"
    while (!s.empty() && s.back() == '>') {
        int depth = 0;
        std::size_t i = s.size();
        while (i > 0) {
            --i;
            if (s[i] == '>') ++depth;
            if (s[i] == '<' && --depth == 0) break;
        }
        s = s.substr(0, i);
    }
    if (const auto colons = s.rfind("::"); colons != std::string_view::npos) s.remove_prefix(colons + 2);
    if (const auto space = s.rfind(' '); space != std::string_view::npos) s.remove_prefix(space + 1);
    return std::string(s.empty() ? signature : s);
}

std::string format_record(const Record& r, Format format, bool colour) {
    std::string out;
    out.reserve(r.message.size() + 96);
    Painter p(out, colour);
    const auto lc = level_colour(r.level);
    p.put(local_time(r.time, format == Format::Developer), green);
    p.plain(" | ");
    p.put(level_name(r.level), lc);
    p.plain(" | ");
    if (format == Format::Developer) {
        p.put(component_of(r.where.file_name()), cyan);
        p.plain(":");
        p.put(function_of(r.where.function_name()), cyan);
        p.plain(":");
        p.put(std::to_string(r.where.line()), cyan);
        p.plain(" - ");
    }
    // Sanitised before the colour codes go around it, so that only the program's own take effect.
    p.put(body_of(r.message), lc);
    out += '\n';
    return out;
}

StreamSink::StreamSink(std::FILE* stream) : stream_(stream), tty_(colour_allowed(::fileno(stream))) {}

void StreamSink::write(std::string_view line) { terminal::write(stream_, line); }

Facility::Facility() : clock_([] { return std::chrono::system_clock::now(); }) {
    destinations_.push_back({std::make_shared<StreamSink>(stderr), Level::DEBUG, {}, Format::Developer});
}

void Facility::add(Destination destination) { destinations_.push_back(std::move(destination)); }

void Facility::set_user_destination(Destination destination) {
    if (user_destination_) {
        destinations_[*user_destination_] = std::move(destination);
        return;
    }
    user_destination_ = destinations_.size();
    destinations_.push_back(std::move(destination));
}

void Facility::remove_all() {
    destinations_.clear();
    user_destination_.reset();
}

bool Facility::wants(Level level, const std::string* channel) const {
    const Record probe{level, {}, {}, source_location::current(), channel};
    for (const auto& d : destinations_)
        if (static_cast<int>(level) >= static_cast<int>(d.min_level) && (!d.filter || d.filter(probe))) return true;
    return false;
}

void Facility::set_clock(Clock clock) { clock_ = std::move(clock); }

void Facility::log(Level level, std::string_view message, const std::string* channel, source_location where) {
    if (destinations_.empty()) return;
    const Record record{level, clock_(), message, where, channel};
    for (const auto& d : destinations_) {
        if (static_cast<int>(level) < static_cast<int>(d.min_level)) continue;
        if (d.filter && !d.filter(record)) continue;
        d.sink->write(format_record(record, d.format, d.sink->colour()));
    }
}

void BoundLogger::log(Level level, std::string_view message, source_location where) const {
    Facility::instance().log(level, message, &name_, where);
}

}  // namespace coursekit::logging

namespace coursekit::dev {

void log(Level level, std::string_view message, source_location where) {
    logging::Facility::instance().log(level, message, nullptr, where);
}

void add_console_destination(Level min_level, std::shared_ptr<logging::Sink> sink) {
    if (!sink) sink = std::make_shared<logging::StreamSink>(stdout);
    auto not_user = [](const logging::Record& r) { return !r.channel || *r.channel != logging::user_channel; };
    logging::Facility::instance().add({std::move(sink), min_level, not_user, logging::Format::Developer});
}

}  // namespace coursekit::dev
