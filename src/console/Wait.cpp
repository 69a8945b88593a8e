#include <coursekit/console.h>

#include "Terminal.h"
#include "TerminalOs.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <iterator>
#include <string>

namespace coursekit {
namespace {

constexpr double shown_after = 1.0;  // seconds: shorter waits pass without a word
constexpr double frame_every = 0.1;
constexpr const char* frames[] = {"⠋", "⠙", "⠹", "⠸", "⠼", "⠴", "⠦", "⠧", "⠇", "⠏"};

double now() { return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count(); }

void put(const std::string& text) { terminal::write(stderr, text); }

}  // namespace

WaitIndicator::WaitIndicator(std::string_view what) : what_(printable_inline(what)), started_(now()) {}

void WaitIndicator::tick() {
    const double t = now();
    if (t - started_ < shown_after || t - drawn_at_ < frame_every) return;
    drawn_at_ = t;
    char elapsed[32];
    std::snprintf(elapsed, sizeof elapsed, " %.1f 秒", t - started_);
    const std::string line = std::string(frames[frame_++ % std::size(frames)]) + " " + what_ + elapsed;
    const std::size_t columns = display_width(line);
    // a carriage return and blanks over the old line: no escape sequence, so even TERM=dumb is fine
    put("\r" + line + (columns < width_ ? std::string(width_ - columns, ' ') : ""));
    width_ = std::max(width_, columns);
}

WaitIndicator::~WaitIndicator() {
    if (width_ == 0) return;
    std::string blank(width_ + 2, ' ');  // built in place: "\r" + std::string(...) trips MinGW's -Wrestrict
    blank.front() = blank.back() = '\r';
    put(blank);
}

}  // namespace coursekit
