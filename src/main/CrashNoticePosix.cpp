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
std::array<struct sigaction, fatal_signals.size()> previous{};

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

extern "C" void name_the_crash(int sig) {
    if (terminal_saved) ::tcsetattr(STDIN_FILENO, TCSANOW, &terminal_before);
    write_all(line_start, line_start_size);
    for (const auto& s : fatal_signals)
        if (s.number == sig) write_all(s.name, std::strlen(s.name));
    constexpr const char end[] = "），程序结束\n";
    write_all(end, sizeof end - 1);
    // SA_RESETHAND has put the default action back (the kernel does, so that no library's
    // wrapper of signal() can keep its own): delivered when the handler returns, or the fault
    // recurs, either ends the program.
    std::raise(sig);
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
    struct sigaction action {};
    action.sa_handler = name_the_crash;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_ONSTACK | SA_RESETHAND;
    for (std::size_t i = 0; i < fatal_signals.size(); ++i) ::sigaction(fatal_signals[i].number, &action, &previous[i]);
}

CrashNotice::~CrashNotice() {
    for (std::size_t i = 0; i < fatal_signals.size(); ++i) ::sigaction(fatal_signals[i].number, &previous[i], nullptr);
}

}  // namespace coursekit::front
