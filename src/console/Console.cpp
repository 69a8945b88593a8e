#include <coursekit/console.h>

#include "Terminal.h"
#include "TerminalOs.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace coursekit {
namespace {

bool dumb_terminal() {
    const char* term = std::getenv("TERM");
    return term && std::strcmp(term, "dumb") == 0;
}

}  // namespace

// TERM first: on Windows the other half switches the console's escape processing on.
bool escapes_allowed(int fd) { return !dumb_terminal() && terminal::takes_escapes(fd); }

bool colour_allowed(int fd) {
    const char* no_colour = std::getenv("NO_COLOR");
    return escapes_allowed(fd) && !(no_colour && *no_colour);
}

Console& Console::instance() {
    static Console console;
    return console;
}

std::string Console::read_line() {
    std::string line;
    if (!terminal::read_line(line)) {
        terminal::write(stdout, "\n");  // the cursor still stands after the prompt
        throw InputClosed{};
    }
    return line;
}

std::string Console::prompt(std::string_view text) {
    terminal::write(stdout, printable(text));
    return read_line();
}

std::string Console::prompt_secret(std::string_view text) {
    const std::string shown = printable(text);
    try {
        if (auto secret = terminal::read_secret(shown)) return std::move(*secret);
    } catch (const InputClosed&) {
        terminal::write(stdout, "\n");
        throw;
    }
    terminal::write(stdout, shown);
    return read_line();
}

// Sanitised here, at the last step, so that no caller can forget it.
void Console::print(std::string_view message) { terminal::write(stdout, printable(message) + '\n'); }

// The screen only: what was printed before stays in the scrollback.
void Console::clear() {
    const int out = fileno(stdout);
    if (escapes_allowed(out)) {
        terminal::write(stdout, "\x1b[H\x1b[2J");
    } else {
        std::fflush(stdout);  // what is on its way goes out before the screen is cleared
        terminal::clear_without_escapes(out);
    }
}

}  // namespace coursekit
