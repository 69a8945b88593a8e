#include <coursekit/console.h>

#include <csignal>
#include <cstdio>
#include <iostream>
#include <termios.h>
#include <unistd.h>

namespace coursekit {
namespace {

// The terminal state to put back if an interrupt arrives while echo is off.
struct termios saved_state;
volatile std::sig_atomic_t echo_is_off = 0;

extern "C" void restore_and_reraise(int sig) {
    if (echo_is_off) ::tcsetattr(STDIN_FILENO, TCSANOW, &saved_state);
    std::signal(sig, SIG_DFL);
    std::raise(sig);
}

// Turns echo off for its lifetime; the terminal comes back on every way out.
class EchoOff {
public:
    EchoOff() {
        if (::isatty(STDIN_FILENO) != 1 || ::tcgetattr(STDIN_FILENO, &saved_state) != 0) return;
        struct termios quiet = saved_state;
        quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
        quiet.c_lflag |= ECHONL;
        for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) previous_[index(sig)] = std::signal(sig, restore_and_reraise);
        echo_is_off = 1;
        ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet);
    }
    EchoOff(const EchoOff&) = delete;
    EchoOff& operator=(const EchoOff&) = delete;
    ~EchoOff() {
        if (!echo_is_off) return;
        ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &saved_state);
        echo_is_off = 0;
        for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) std::signal(sig, previous_[index(sig)]);
    }

private:
    static int index(int sig) { return sig == SIGINT ? 0 : sig == SIGTERM ? 1 : sig == SIGHUP ? 2 : 3; }
    void (*previous_[4])(int) = {};
};

}  // namespace

Console& Console::instance() {
    static Console console;
    return console;
}

std::string Console::read_line() {
    std::string line;
    if (!std::getline(std::cin, line)) {
        std::cout << '\n' << std::flush;  // the cursor still stands after the prompt
        throw InputClosed{};
    }
    return line;
}

std::string Console::prompt(std::string_view text) {
    std::cout << printable(text) << std::flush;
    return read_line();
}

std::string Console::prompt_secret(std::string_view text) {
    std::cout << printable(text) << std::flush;
    EchoOff quiet;
    return read_line();
}

// Sanitised here, at the last step, so that no caller can forget it.
void Console::print(std::string_view message) { std::cout << printable(message) << '\n' << std::flush; }

void Console::clear() {
    if (::isatty(STDOUT_FILENO) == 1) std::cout << "\x1b[H\x1b[2J\x1b[3J" << std::flush;
}

}  // namespace coursekit
