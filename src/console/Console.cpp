#include <coursekit/console.h>

#include "Terminal.h"
#include "TerminalOs.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>

namespace coursekit {
namespace {

bool dumb_terminal() {
    const char* term = std::getenv("TERM");
    return term && std::strcmp(term, "dumb") == 0;
}

// The wait hooks around one wait, on every way out of it.
class Waiting {
public:
    explicit Waiting(const Console::WaitHooks& hooks) : hooks_(hooks) {
        if (hooks_.before) hooks_.before();
    }
    ~Waiting() {
        if (hooks_.after) hooks_.after();
    }
    Waiting(const Waiting&) = delete;
    Waiting& operator=(const Waiting&) = delete;

private:
    Console::WaitHooks hooks_;
};

}  // namespace

// TERM first: on Windows the other half switches the console's escape processing on.
bool escapes_allowed(int fd) { return !dumb_terminal() && terminal::takes_escapes(fd); }

namespace {
// The process's, as the environment that NO_COLOR comes from is: set once from the command line.
std::atomic<ColourChoice> colour_choice{ColourChoice::automatic};
}  // namespace

void choose_colour(ColourChoice choice) { colour_choice = choice; }

bool colour_allowed(int fd) {
    switch (colour_choice.load()) {
        case ColourChoice::always: return true;
        case ColourChoice::never: return false;
        case ColourChoice::automatic: break;
    }
    const char* no_colour = std::getenv("NO_COLOR");
    return escapes_allowed(fd) && !(no_colour && *no_colour);
}

void hold_console_open(Console& console) {
    if (!terminal::console_owned_alone()) return;
    try {
        console.prompt("\n按回车键退出");
    } catch (const InputClosed&) {}  // nobody left to read it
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
    const Waiting waiting(hooks_);
    terminal::write(stdout, printable(text));
    return read_line();
}

std::string Console::prompt_secret(std::string_view text) {
    const Waiting waiting(hooks_);
    const std::string shown = printable(text);
    try {
        if (auto secret = terminal::read_secret(shown)) return std::move(*secret);
    } catch (const InputClosed&) {
        terminal::write(stdout, "\n");
        throw;
    }
    terminal::write(stdout, shown);
    std::string secret;
    secret.reserve(terminal::secret_capacity);
    const bool read = terminal::read_line(secret);
    terminal::forget_read_input();
    if (!read) {
        terminal::write(stdout, "\n");
        throw InputClosed{};
    }
    return secret;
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
