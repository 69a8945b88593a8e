#include "CrashNotice.h"

#include <termios.h>
#include <unistd.h>
#include <algorithm>
#include <array>
#include <csignal>
#include <cstring>
#include <vector>

namespace coursekit::front {
namespace {

struct FatalSignal {
    int number;
    const char* name;  // as the user reads it
};
constexpr std::array<FatalSignal, 5> fatal_signals{{{SIGSEGV, "SIGSEGV，非法内存访问"},
                                                    {SIGBUS, "SIGBUS，总线错误"},
                                                    {SIGFPE, "SIGFPE，算术错误"},
                                                    {SIGILL, "SIGILL，非法指令"},
                                                    {SIGABRT, "SIGABRT，程序中止"}}};

// Everything the handler uses is made before the plug-in runs: it may only call what is
// async-signal-safe (write, tcsetattr, raise).
char line_start[1024];
std::size_t line_start_size = 0;
struct termios terminal_before;
bool terminal_saved = false;
volatile sig_atomic_t active = 0;
using Actions = std::array<struct sigaction, fatal_signals.size()>;
Actions program_actions{};  // before any plug-in was loaded
bool program_noted = false;
Actions previous{};  // when the notice began
// A plug-in's own handler was in place: it is asked first, and the notice stands behind it.
std::array<bool, fatal_signals.size()> chained{};

bool is_handler(const struct sigaction& a) {
    return (a.sa_flags & SA_SIGINFO) != 0 || (a.sa_handler != SIG_DFL && a.sa_handler != SIG_IGN);
}

bool same_action(const struct sigaction& a, const struct sigaction& b) {
    if ((a.sa_flags & SA_SIGINFO) != (b.sa_flags & SA_SIGINFO)) return false;
    return (a.sa_flags & SA_SIGINFO) ? a.sa_sigaction == b.sa_sigaction : a.sa_handler == b.sa_handler;
}

std::size_t index_of(int sig) {
    for (std::size_t i = 0; i < fatal_signals.size(); ++i)
        if (fatal_signals[i].number == sig) return i;
    return 0;
}

// A stack of its own, so that a plug-in that ran out of stack is named too.
std::vector<char>& alternate_stack() {
    static std::vector<char> stack(std::max<std::size_t>(SIGSTKSZ, 64 * 1024));
    return stack;
}

void write_all(const char* text, std::size_t size) {
    while (size > 0) {
        const ssize_t n = ::write(STDERR_FILENO, text, size);
        if (n <= 0) return;
        text += n;
        size -= static_cast<std::size_t>(n);
    }
}

void name_the_crash(int sig) {
    if (terminal_saved) ::tcsetattr(STDIN_FILENO, TCSANOW, &terminal_before);
    write_all(line_start, line_start_size);
    write_all(fatal_signals[index_of(sig)].name, std::strlen(fatal_signals[index_of(sig)].name));
    constexpr const char end[] = "），程序结束\n";
    write_all(end, sizeof end - 1);
}

// With the default action back, delivered when the handler returns (or the fault recurring),
// the signal ends the program. Without SA_RESETHAND (a plug-in's handler asked first, or one that
// called this one) it is put back here.
void end_by(int sig) {
    struct sigaction fall {};
    fall.sa_handler = SIG_DFL;
    sigemptyset(&fall.sa_mask);
    ::sigaction(sig, &fall, nullptr);
    std::raise(sig);
}

extern "C" void on_fatal_signal(int sig, siginfo_t* info, void* context) {
    const std::size_t i = index_of(sig);
    if (!active) {  // a plug-in's handler passed it on after the notice ended
        ::sigaction(sig, &previous[i], nullptr);
        return;
    }
    if (!chained[i]) {
        // SA_RESETHAND has put the default action back already (the kernel does, so that no
        // library's wrapper of signal() can keep its own).
        name_the_crash(sig);
        end_by(sig);
        return;
    }
    const struct sigaction& theirs = previous[i];
    if (theirs.sa_flags & SA_SIGINFO)
        theirs.sa_sigaction(sig, info, context);
    else
        theirs.sa_handler(sig);
    // Back from the plug-in's handler: it dealt with the signal (made a guard page accessible,
    // say), unless it handed the signal back to what the program runs with, which would end it.
    struct sigaction now {};
    if (::sigaction(sig, nullptr, &now) != 0) return;
    if (is_handler(now) && !same_action(now, program_actions[i])) return;
    if (now.sa_handler == SIG_IGN && !(now.sa_flags & SA_SIGINFO)) return;
    name_the_crash(sig);
    end_by(sig);
}

}  // namespace

CrashNotice::CrashNotice(std::string_view plugin) {
    const std::string_view head = "\ncoursekit: 功能";
    const std::string_view tail = "崩溃（";
    const std::size_t room = sizeof line_start - head.size() - tail.size();
    plugin = plugin.substr(0, room);
    std::memcpy(line_start, head.data(), head.size());
    std::memcpy(line_start + head.size(), plugin.data(), plugin.size());
    std::memcpy(line_start + head.size() + plugin.size(), tail.data(), tail.size());
    line_start_size = head.size() + plugin.size() + tail.size();
    terminal_saved = ::isatty(STDIN_FILENO) == 1 && ::tcgetattr(STDIN_FILENO, &terminal_before) == 0;

    stack_t stack{};
    stack.ss_sp = alternate_stack().data();
    stack.ss_size = alternate_stack().size();
    ::sigaltstack(&stack, nullptr);
    for (std::size_t i = 0; i < fatal_signals.size(); ++i) {
        ::sigaction(fatal_signals[i].number, nullptr, &previous[i]);
        // Whatever the program ran with is stood in for; a handler that came since, with a
        // plug-in, is the plug-in's way of working and is asked first.
        chained[i] = program_noted && is_handler(previous[i]) && !same_action(previous[i], program_actions[i]);
        struct sigaction action {};
        action.sa_sigaction = on_fatal_signal;
        sigemptyset(&action.sa_mask);
        action.sa_flags = SA_SIGINFO | SA_ONSTACK | (chained[i] ? 0 : SA_RESETHAND);
        ::sigaction(fatal_signals[i].number, &action, nullptr);
    }
    active = 1;
}

CrashNotice::~CrashNotice() {
    active = 0;
    for (std::size_t i = 0; i < fatal_signals.size(); ++i) {
        struct sigaction now {};
        ::sigaction(fatal_signals[i].number, nullptr, &now);
        // A handler that a plug-in installed while it ran is its own, and stays.
        if ((now.sa_flags & SA_SIGINFO) && now.sa_sigaction == on_fatal_signal)
            ::sigaction(fatal_signals[i].number, &previous[i], nullptr);
    }
}

void note_the_program_handlers() {
    for (std::size_t i = 0; i < fatal_signals.size(); ++i)
        ::sigaction(fatal_signals[i].number, nullptr, &program_actions[i]);
    program_noted = true;
}

}  // namespace coursekit::front
