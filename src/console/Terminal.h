// What the program may write to the terminal, and the spinner of a long wait.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace coursekit {

class Console;

// Makes the console ready for the program, first thing at start: on Windows its code pages
// become UTF-8 until the program ends. Nothing to do on POSIX.
void prepare_console();

// On Windows, when no other process shares the program's console (it was started from Explorer,
// and its window closes with it): asks for Enter with "按回车键退出", so that the last message can
// be read at `console`. Nothing otherwise, nor when input has ended.
void hold_console_open(Console& console);

// Whether escape sequences may be written to `fd`: it is a terminal and TERM is not "dumb". On
// Windows a console, whose virtual terminal processing is switched on here if need be.
bool escapes_allowed(int fd);
// --color: automatic (a terminal that takes escapes, NO_COLOR unset or empty), always, never.
enum class ColourChoice { automatic, always, never };
// For the rest of the process; automatic until it is chosen.
void choose_colour(ColourChoice choice);
// Whether colour codes may be written to `fd`, by the choice.
bool colour_allowed(int fd);

// Shows that the program is waiting: once a wait has lasted about a second, a spinner with the
// elapsed time on standard error, erased when the wait ends. Made only where standard error is a
// terminal (a console on Windows), which its owner asks once. It writes no escape sequence, so it
// is safe on any terminal.
class WaitIndicator {
public:
    explicit WaitIndicator(std::string_view what);
    ~WaitIndicator();
    WaitIndicator(const WaitIndicator&) = delete;
    WaitIndicator& operator=(const WaitIndicator&) = delete;
    // Redraws the spinner when it is due; cheap to call often.
    void tick();

private:
    std::string what_;
    double started_;
    double drawn_at_ = 0;
    std::size_t frame_ = 0;
    std::size_t width_ = 0;  // columns of the spinner line on the screen; 0 when none is shown
};

}  // namespace coursekit
