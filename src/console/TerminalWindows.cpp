// The console units on Windows: UTF-8 code pages, virtual terminal processing for escapes, lines
// read as UTF-16 with ReadConsoleW, and echo off with a control handler that gives it back.
#include <coursekit/console.h>

#include "Terminal.h"
#include "TerminalOs.h"
#include "system/Windows.h"

#include <fcntl.h>
#include <io.h>
#include <algorithm>
#include <array>
#include <cstdio>
#include <iostream>
#include <stdexcept>
#include <vector>

namespace coursekit {
namespace {

// The console behind a C descriptor, with its mode; null for a pipe, a file or the NUL device.
HANDLE console_of(int fd, DWORD* mode = nullptr) {
    const auto h = reinterpret_cast<HANDLE>(::_get_osfhandle(fd));
    DWORD m = 0;
    if (h == INVALID_HANDLE_VALUE || h == nullptr || !::GetConsoleMode(h, &m)) return nullptr;
    if (mode) *mode = m;
    return h;
}

// An SRW lock held for its lifetime: unlike std::mutex here, it needs no constructor to run.
class Locked {
public:
    explicit Locked(SRWLOCK& lock, bool wait = true) : lock_(lock) {
        if (wait)
            ::AcquireSRWLockExclusive(&lock_);
        else
            held_ = ::TryAcquireSRWLockExclusive(&lock_) != 0;
    }
    Locked(const Locked&) = delete;
    Locked& operator=(const Locked&) = delete;
    ~Locked() {
        if (held_) ::ReleaseSRWLockExclusive(&lock_);
    }

private:
    SRWLOCK& lock_;
    bool held_ = true;
};

// What the program changes on the console, which belongs to the shell as much as to the
// program: put back by the destructor at a normal end, and by the control handler when Ctrl-C,
// Ctrl-Break or closing the window ends the program. Then the default handler calls ExitProcess,
// which runs no destructor of a program linked statically.
class ConsoleState {
public:
    constexpr ConsoleState() = default;
    ConsoleState(const ConsoleState&) = delete;
    ConsoleState& operator=(const ConsoleState&) = delete;
    ~ConsoleState() {
        // A thread that ExitProcess ended may hold the lock for ever: put back without it then.
        const Locked locked(lock_, false);
        if (handler_on_) ::SetConsoleCtrlHandler(on_control, FALSE);
        put_back();
        if (interrupted_) ::CloseHandle(interrupted_);
    }

    void use_utf8() {
        const Locked locked(lock_);
        install();
        const UINT input = ::GetConsoleCP(), output = ::GetConsoleOutputCP();
        if (input == 0 || output == 0) return;  // no console
        // A console that refuses UTF-8 only shows some characters wrongly: no reason to stop.
        if (output != CP_UTF8 && output_cp_ == 0 && ::SetConsoleOutputCP(CP_UTF8)) output_cp_ = output;
        if (input != CP_UTF8 && input_cp_ == 0 && ::SetConsoleCP(CP_UTF8)) input_cp_ = input;
    }

    bool enable_escapes(HANDLE out, DWORD mode) {
        const Locked locked(lock_);
        install();
        if (!::SetConsoleMode(out, mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING)) return false;  // before Windows 10
        for (auto& saved : output_modes_) {
            if (saved.handle == nullptr) saved = {out, mode};
            if (saved.handle == out) break;
        }
        return true;
    }

    void quiet(HANDLE in, DWORD loud) {
        const Locked locked(lock_);
        install();
        // Without line input the program edits the line itself, so that a secret has no length
        // limit; keys come as plain characters, not as escape sequences.
        const DWORD quiet =
            loud & ~static_cast<DWORD>(ENABLE_ECHO_INPUT | ENABLE_LINE_INPUT | ENABLE_VIRTUAL_TERMINAL_INPUT);
        if (!::SetConsoleMode(in, quiet))
            throw std::runtime_error("无法关闭控制台的回显（SetConsoleMode）: " + sys::error_text(::GetLastError()));
        quiet_input_ = in;
        loud_mode_ = loud;
        quiet_mode_ = quiet;
    }

    void loud() {
        const Locked locked(lock_);
        if (quiet_input_) ::SetConsoleMode(quiet_input_, loud_mode_);
        quiet_input_ = nullptr;
    }

    // A read came back empty: waits out the Ctrl-C or Ctrl-Break that stopped it, which ends the
    // program. Should another handler have kept it going, the console is made as it was before and
    // the read goes on. False when there was no such interruption.
    bool interrupted() {
        HANDLE event;
        {
            const Locked locked(lock_);
            install();
            event = interrupted_;
        }
        if (::WaitForSingleObject(event, 1000) != WAIT_OBJECT_0) return false;
        ::Sleep(1000);  // the default handler ends the program meanwhile
        const Locked locked(lock_);
        ::ResetEvent(interrupted_);
        if (output_cp_) ::SetConsoleOutputCP(CP_UTF8);
        if (input_cp_) ::SetConsoleCP(CP_UTF8);
        for (const auto& saved : output_modes_)
            if (saved.handle) ::SetConsoleMode(saved.handle, saved.mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING);
        if (quiet_input_) ::SetConsoleMode(quiet_input_, quiet_mode_);
        return true;
    }

private:
    struct SavedMode {
        HANDLE handle = nullptr;
        DWORD mode = 0;
    };

    // Runs on a thread of its own that the system starts. FALSE: the next handler, in the end
    // the default one, ends the program at once, as Ctrl-C does everywhere in this program.
    static BOOL WINAPI on_control(DWORD event);

    // Under the lock.
    void install() {
        if (handler_on_) return;
        if (!interrupted_) interrupted_ = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
        if (!interrupted_)
            throw std::runtime_error("无法为控制台创建事件（CreateEventW）: " + sys::error_text(::GetLastError()));
        if (!::SetConsoleCtrlHandler(on_control, TRUE))
            throw std::runtime_error("无法登记控制台的 Ctrl-C 处理（SetConsoleCtrlHandler）: " +
                                     sys::error_text(::GetLastError()));
        handler_on_ = true;
    }

    void put_back() {
        if (quiet_input_) ::SetConsoleMode(quiet_input_, loud_mode_);
        for (auto saved = output_modes_.rbegin(); saved != output_modes_.rend(); ++saved)
            if (saved->handle) ::SetConsoleMode(saved->handle, saved->mode);
        if (output_cp_) ::SetConsoleOutputCP(output_cp_);
        if (input_cp_) ::SetConsoleCP(input_cp_);
    }

    SRWLOCK lock_ = SRWLOCK_INIT;
    bool handler_on_ = false;
    HANDLE interrupted_ = nullptr;             // set by the control handler at Ctrl-C and Ctrl-Break
    UINT input_cp_ = 0, output_cp_ = 0;        // the code pages before; 0 while unchanged
    std::array<SavedMode, 2> output_modes_{};  // standard output's and standard error's
    HANDLE quiet_input_ = nullptr;             // while echo is off
    DWORD loud_mode_ = 0, quiet_mode_ = 0;
};

// Constant-initialised, so usable whatever runs first, and destroyed after every static object
// made later, the log among them.
constinit ConsoleState state;

BOOL WINAPI ConsoleState::on_control(DWORD event) {
    const Locked locked(state.lock_);
    state.put_back();
    if (event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT) ::SetEvent(state.interrupted_);
    return FALSE;
}

// Echo off on the console for its lifetime.
class QuietConsole {
public:
    QuietConsole(HANDLE in, DWORD mode) { state.quiet(in, mode); }
    QuietConsole(const QuietConsole&) = delete;
    QuietConsole& operator=(const QuietConsole&) = delete;
    ~QuietConsole() { state.loud(); }
};

constexpr wchar_t end_of_file = 0x1a;  // Ctrl-Z

// One line as the console's own line editing made it. ReadConsoleW gives it with its line break,
// in pieces when it is longer than the buffer; on older consoles the buffer is also the longest
// line one can type.
bool read_console_line(HANDLE in, std::string& line) {
    std::vector<wchar_t> buffer(16384);
    std::wstring typed;
    for (;;) {
        DWORD n = 0;
        if (!::ReadConsoleW(in, buffer.data(), static_cast<DWORD>(buffer.size()), &n, nullptr)) return false;
        if (n == 0) {
            if (state.interrupted()) continue;
            return false;
        }
        typed.append(buffer.data(), n);
        if (typed.back() == L'\n') break;
    }
    typed.pop_back();
    if (!typed.empty() && typed.back() == L'\r') typed.pop_back();
    // Ctrl-Z and Enter: the end of input, as the C library takes it; later in a line, its end.
    if (const auto z = typed.find(end_of_file); z != std::wstring::npos) {
        if (z == 0) return false;
        typed.resize(z);
    }
    line = sys::narrow(typed);
    return true;
}

void erase_last_character(std::wstring& typed) {
    if (typed.empty()) return;
    const bool low_surrogate = typed.back() >= 0xDC00 && typed.back() <= 0xDFFF;
    typed.pop_back();
    if (low_surrogate && !typed.empty() && typed.back() >= 0xD800 && typed.back() <= 0xDBFF) typed.pop_back();
}

// One line without the console's line editing: Backspace erases, Esc clears the line as it does
// there, Ctrl-Z on an empty line ends the input. A character at a time, so that nothing after the
// line is taken.
std::string read_quiet_line(HANDLE in) {
    std::wstring typed;
    for (;;) {
        wchar_t c = 0;
        DWORD n = 0;
        if (!::ReadConsoleW(in, &c, 1, &n, nullptr)) throw InputClosed{};
        if (n == 0) {
            if (state.interrupted()) continue;
            throw InputClosed{};
        }
        if (c == L'\r' || c == L'\n') break;
        if (c == L'\b' || c == 0x7f)
            erase_last_character(typed);
        else if (c == 0x1b)
            typed.clear();
        else if (c == end_of_file && typed.empty())
            throw InputClosed{};
        else if (c != end_of_file)
            typed += c;
    }
    terminal::write(stdout, "\n");  // the line break that echo would have shown
    return sys::narrow(typed);
}

}  // namespace

void prepare_console() {
    state.use_utf8();
    if (::GetConsoleOutputCP() != CP_UTF8) return;
    // The console units write through WriteConsoleW; this is for whatever else prints. In text
    // mode the C runtime takes what goes to a console for text in the ANSI code page and converts
    // it; in binary mode the UTF-8 reaches the console as it is, which starts a new line at "\n".
    for (std::FILE* stream : {stdout, stderr}) {
        if (!console_of(fileno(stream))) continue;
        std::fflush(stream);
        ::_setmode(fileno(stream), _O_BINARY);
    }
}

namespace terminal {

bool is_terminal(int fd) { return console_of(fd) != nullptr; }

bool takes_escapes(int fd) {
    DWORD mode = 0;
    const HANDLE out = console_of(fd, &mode);
    CONSOLE_SCREEN_BUFFER_INFO info;
    if (!out || !::GetConsoleScreenBufferInfo(out, &info)) return false;  // an input handle has other modes
    return (mode & ENABLE_VIRTUAL_TERMINAL_PROCESSING) != 0 || state.enable_escapes(out, mode);
}

void write(std::FILE* stream, std::string_view text) {
    const HANDLE console = console_of(fileno(stream));
    if (!console) {
        std::fwrite(text.data(), 1, text.size(), stream);
        std::fflush(stream);
        return;
    }
    std::fflush(stream);  // what the C runtime holds goes first
    const std::wstring wide = sys::widen(text);
    // In pieces: older consoles take at most 64 KB a call. A surrogate pair stays whole.
    for (std::size_t at = 0; at < wide.size();) {
        DWORD n = static_cast<DWORD>(std::min<std::size_t>(wide.size() - at, 8192));
        if (at + n < wide.size() && wide[at + n - 1] >= 0xD800 && wide[at + n - 1] <= 0xDBFF) --n;
        DWORD written = 0;
        if (!::WriteConsoleW(console, wide.data() + at, n, &written, nullptr) || written == 0) return;
        at += written;
    }
}

bool read_line(std::string& line) {
    if (const HANDLE in = console_of(fileno(stdin))) return read_console_line(in, line);
    return static_cast<bool>(std::getline(std::cin, line));
}

std::optional<std::string> read_secret(std::string_view prompt) {
    DWORD mode = 0;
    const HANDLE in = console_of(fileno(stdin), &mode);
    if (!in) return std::nullopt;
    const QuietConsole quiet(in, mode);
    write(stdout, prompt);
    return read_quiet_line(in);
}

void forget_read_input() {}

bool console_owned_alone() {
    DWORD processes[2];
    return ::GetConsoleProcessList(processes, 2) == 1;
}

// The visible window only, as "\x1b[2J" does: the scrollback stays. A console that cannot be
// cleared keeps what it shows, which harms no one.
void clear_without_escapes(int fd) {
    const HANDLE out = console_of(fd);
    CONSOLE_SCREEN_BUFFER_INFO info;
    if (!out || !::GetConsoleScreenBufferInfo(out, &info)) return;
    const COORD top_left{0, info.srWindow.Top};
    const DWORD cells =
        static_cast<DWORD>(info.dwSize.X) * static_cast<DWORD>(info.srWindow.Bottom - info.srWindow.Top + 1);
    DWORD written = 0;
    ::FillConsoleOutputCharacterW(out, L' ', cells, top_left, &written);
    ::FillConsoleOutputAttribute(out, info.wAttributes, cells, top_left, &written);
    ::SetConsoleCursorPosition(out, {info.srWindow.Left, info.srWindow.Top});
}

}  // namespace terminal
}  // namespace coursekit
