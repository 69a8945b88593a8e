// The console units on POSIX: termios for reading without echo, signals that give the terminal
// back.
#include <coursekit/console.h>

#include "Terminal.h"
#include "TerminalOs.h"
#include "system/Wipe.h"

#include <termios.h>
#include <unistd.h>
#include <array>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <iostream>

namespace coursekit {
namespace {

// The terminal state to put back when a signal ends or stops the program while echo is off, and
// the quiet state to take up again when it continues.
struct termios saved_state;
struct termios quiet_state;
volatile std::sig_atomic_t echo_is_off = 0;

constexpr std::array<int, 6> guarded_signals{SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGTSTP, SIGCONT};

extern "C" void restore_and_reraise(int sig) {
    if (echo_is_off) ::tcsetattr(STDIN_FILENO, TCSANOW, &saved_state);
    std::signal(sig, SIG_DFL);
    std::raise(sig);
}

// Ctrl-Z: the shell gets its terminal back as it was; after fg, echo is off again.
extern "C" void stop_with_terminal_restored(int) {
    const int saved_errno = errno;
    if (echo_is_off) ::tcsetattr(STDIN_FILENO, TCSANOW, &saved_state);
    ::kill(::getpid(), SIGSTOP);  // stops here, at once: SIGSTOP cannot be blocked
    if (echo_is_off) ::tcsetattr(STDIN_FILENO, TCSANOW, &quiet_state);
    errno = saved_errno;
}

// A stop from elsewhere (kill -STOP) and then fg: the shell may have turned echo on meanwhile.
extern "C" void resume_quiet(int) {
    const int saved_errno = errno;
    if (echo_is_off) ::tcsetattr(STDIN_FILENO, TCSANOW, &quiet_state);
    errno = saved_errno;
}

void handle(int sig, void (*handler)(int), struct sigaction* previous) {
    struct sigaction action {};
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    ::sigaction(sig, &action, previous);
}

// Turns echo and line editing off for its lifetime, so that a secret of any length can be read
// (a terminal's own line editing stops at about 4 KB); the terminal comes back on every way out.
class QuietTerminal {
public:
    QuietTerminal() {
        if (::isatty(STDIN_FILENO) != 1 || ::tcgetattr(STDIN_FILENO, &saved_state) != 0) return;
        quiet_state = saved_state;
        quiet_state.c_lflag &= ~static_cast<tcflag_t>(ECHO | ICANON);
        quiet_state.c_lflag |= NOFLSH;  // what was typed before a Ctrl-Z is still there after fg
        quiet_state.c_cc[VMIN] = 1;
        quiet_state.c_cc[VTIME] = 0;
        for (std::size_t i = 0; i < guarded_signals.size(); ++i) {
            const int sig = guarded_signals[i];
            handle(sig,
                   sig == SIGTSTP   ? stop_with_terminal_restored
                   : sig == SIGCONT ? resume_quiet
                                    : restore_and_reraise,
                   &previous_[i]);
        }
        echo_is_off = 1;
        // TCSADRAIN, not TCSAFLUSH: what was typed ahead is the answer, not noise to discard
        ::tcsetattr(STDIN_FILENO, TCSADRAIN, &quiet_state);
    }
    QuietTerminal(const QuietTerminal&) = delete;
    QuietTerminal& operator=(const QuietTerminal&) = delete;
    ~QuietTerminal() {
        if (!active()) return;
        ::tcsetattr(STDIN_FILENO, TCSADRAIN, &saved_state);  // keeps what was typed for the next prompt
        echo_is_off = 0;
        for (std::size_t i = 0; i < guarded_signals.size(); ++i)
            ::sigaction(guarded_signals[i], &previous_[i], nullptr);
    }
    bool active() const { return echo_is_off != 0; }

private:
    std::array<struct sigaction, guarded_signals.size()> previous_{};
};

// Drops the last UTF-8 character of `line`.
void erase_last_character(std::string& line) {
    while (!line.empty()) {
        const auto byte = static_cast<unsigned char>(line.back());
        line.pop_back();
        if ((byte & 0xC0) != 0x80) break;
    }
}

// A secret grows in one buffer: a string that grew by itself would leave the shorter copies
// behind in freed memory.
void append_secret(std::string& line, char c) {
    if (line.size() == line.capacity()) {
        std::string larger;
        larger.reserve(line.capacity() * 2);
        larger = line;
        sys::wipe(line);
        line.swap(larger);
    }
    line += c;
}

// One line from the terminal without its own line editing: erase, kill and end-of-file keys
// act as they would there. Read a byte at a time, so that nothing after the line is taken.
void read_terminal_line_into(std::string& line) {
    const cc_t erase = saved_state.c_cc[VERASE], kill = saved_state.c_cc[VKILL], eof = saved_state.c_cc[VEOF];
    for (;;) {
        char c;
        const ssize_t n = ::read(STDIN_FILENO, &c, 1);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) throw InputClosed{};
        const auto byte = static_cast<cc_t>(c);
        if (c == '\n' || c == '\r') break;
        if (byte == erase || c == '\b')
            erase_last_character(line);
        else if (byte == kill)
            line.clear();
        else if (byte == eof && line.empty())
            throw InputClosed{};
        else if (byte != eof)
            append_secret(line, c);
    }
    terminal::write(stdout, "\n");  // the line break that echo would have shown
}

std::string read_terminal_line() {
    std::string line;
    line.reserve(terminal::secret_capacity);
    try {
        read_terminal_line_into(line);
    } catch (...) {
        sys::wipe(line);
        throw;
    }
    return line;
}

}  // namespace

void prepare_console() {}

namespace terminal {

bool is_terminal(int fd) { return ::isatty(fd) == 1; }

bool takes_escapes(int fd) { return is_terminal(fd); }

void write(std::FILE* stream, std::string_view text) {
    std::fwrite(text.data(), 1, text.size(), stream);
    std::fflush(stream);
}

bool read_line(std::string& line) { return static_cast<bool>(std::getline(std::cin, line)); }

std::optional<std::string> read_secret(std::string_view prompt) {
    const QuietTerminal quiet;
    if (!quiet.active()) return std::nullopt;
    write(stdout, prompt);
    return read_terminal_line();
}

void forget_read_input() {
#ifdef __GLIBC__
    // glibc's FILE: from the buffer's start to the read position is what was handed out.
    ::flockfile(stdin);
    if (stdin->_IO_read_base && stdin->_IO_read_ptr > stdin->_IO_read_base)
        sodium_memzero(stdin->_IO_read_base, static_cast<std::size_t>(stdin->_IO_read_ptr - stdin->_IO_read_base));
    ::funlockfile(stdin);
#endif
}

bool console_owned_alone() { return false; }

void clear_without_escapes(int) {}  // a terminal that takes no escapes cannot be cleared

}  // namespace terminal
}  // namespace coursekit
