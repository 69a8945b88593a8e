// The console units on Windows, checked under Wine: lines and secrets from pipes and from a
// console, the console given back after a secret however it ends, code pages, escapes, clearing
// and display widths. The program runs itself as the child in each case.
//
// Built on its own, not by CMake (from the top of the tree):
//   x86_64-w64-mingw32-g++-posix -std=c++20 -Wall -Wextra -O1 -DCOURSEKIT_STATIC -Iinclude -Isrc
//     tests/windows/ConsoleCheck.cpp src/console/{Console,TerminalWindows,Width,Printable,Wait}.cpp
//     src/log/Log.cpp -static -o /tmp/ConsoleCheck.exe
// Pipes only (no console):
//   WINEDEBUG=-all wine64 /tmp/ConsoleCheck.exe
// With a console too: Wine gives one to a program started at a terminal, here a pseudo-terminal;
// the report goes to standard error, a file:
//   WINEDEBUG=-all script -qec 'wine64 /tmp/ConsoleCheck.exe 2>/tmp/report.txt' /dev/null; cat /tmp/report.txt
#include <coursekit/console.h>
#include <coursekit/log.h>

#include "console/Terminal.h"
#include "console/TerminalOs.h"
#include "system/Windows.h"

#include <cstdio>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

namespace coursekit {
namespace {

int failures = 0;

void report(bool ok, const std::string& what, const std::string& detail = "") {
    if (!ok) ++failures;
    const bool say = !ok && !detail.empty();
    std::fprintf(stderr, "%s %s%s%s\n", ok ? "ok  " : "FAIL", what.c_str(), say ? ": " : "", say ? detail.c_str() : "");
}

void note(const std::string& what) { std::fprintf(stderr, "skip %s\n", what.c_str()); }

std::string shown(const std::string& text) { return "\"" + printable_inline(text) + "\""; }

// --- the child's side -------------------------------------------------------------------------

constexpr DWORD input_closed = 3;

int child(const std::string& role) {
    auto& console = Console::instance();
    try {
        if (role == "prompt") {
            prepare_console();
            for (;;) console.print("[" + console.prompt("行:") + "]");
        } else if (role == "secret") {
            prepare_console();
            const std::string secret = console.prompt_secret("秘密:");
            console.print("长度 " + std::to_string(secret.size()) + "：" + secret);
        } else if (role == "codepages") {
            prepare_console();
            std::fprintf(stderr, "in=%u out=%u\n", ::GetConsoleCP(), ::GetConsoleOutputCP());
        } else if (role == "escapes") {
            const int out = fileno(stdout);
            std::fprintf(stderr, "escapes=%d colour=%d sink=%d terminal=%d\n", escapes_allowed(out),
                         colour_allowed(out), logging::StreamSink(stdout).colour(), terminal::is_terminal(out));
        } else if (role == "print") {
            prepare_console();
            console.print("输出：高等数学（上）");
        } else if (role == "clear") {
            console.clear();
        }
    } catch (const InputClosed&) {
        return input_closed;
    }
    return 0;
}

// --- running a child --------------------------------------------------------------------------

std::string self_path() {
    std::wstring path(MAX_PATH, L'\0');
    path.resize(::GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size())));
    return sys::narrow(path);
}

sys::Handle inheritable(sys::Handle h) {
    ::SetHandleInformation(h.get(), HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT);
    return h;
}

struct Pipe {
    sys::Handle read, write;
    Pipe() {
        HANDLE r, w;
        if (!::CreatePipe(&r, &w, nullptr, 0))
            throw std::runtime_error("CreatePipe: " + sys::error_text(::GetLastError()));
        read.reset(r);
        write.reset(w);
    }
};

std::string drain(HANDLE h) {
    std::string out;
    char buffer[4096];
    DWORD n = 0;
    while (::ReadFile(h, buffer, sizeof buffer, &n, nullptr) && n > 0) out.append(buffer, n);
    return out;
}

// Windows programs write their line breaks as CR LF in text mode.
std::string unix_lines(std::string text) {
    for (auto at = text.find("\r\n"); at != std::string::npos; at = text.find("\r\n", at)) text.erase(at, 1);
    return text;
}

struct Run {
    std::string role = {};
    std::string input = {};                                          // piped to standard input unless `console_in`
    HANDLE console_in = nullptr;                                     // standard input the console instead
    HANDLE console_out = nullptr;                                    // standard output the console instead of a pipe
    std::map<std::wstring, std::wstring> env = {};                   // set for the child; an empty value removes one
    std::function<void(const PROCESS_INFORMATION&)> meanwhile = {};  // while the child runs
};

struct Result {
    DWORD status = 0;
    std::string out, err;
};

std::wstring environment_with(const std::map<std::wstring, std::wstring>& changes) {
    std::map<std::wstring, std::wstring> all;
    const LPWCH block = ::GetEnvironmentStringsW();
    for (const wchar_t* e = block; *e; e += std::wcslen(e) + 1) {
        const std::wstring kv = e;
        const auto eq = kv.find(L'=', 1);
        if (eq != std::wstring::npos) all[kv.substr(0, eq)] = kv.substr(eq + 1);
    }
    ::FreeEnvironmentStringsW(block);
    for (const auto& [k, v] : changes) {
        if (v.empty())
            all.erase(k);
        else
            all[k] = v;
    }
    std::wstring out;
    for (const auto& [k, v] : all) out += k + L"=" + v + L'\0';
    return out + L'\0';
}

Result run(const Run& r) {
    Pipe in, out, err;
    sys::Handle child_in = inheritable(std::move(in.read)), child_out = inheritable(std::move(out.write)),
                child_err = inheritable(std::move(err.write));
    STARTUPINFOW si{};
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdInput = r.console_in ? r.console_in : child_in.get();
    si.hStdOutput = r.console_out ? r.console_out : child_out.get();
    si.hStdError = child_err.get();
    std::wstring command = L"\"" + sys::widen(self_path()) + L"\" " + sys::widen(r.role);
    std::wstring env = environment_with(r.env);
    PROCESS_INFORMATION pi{};
    if (!::CreateProcessW(nullptr, command.data(), nullptr, nullptr, TRUE, CREATE_UNICODE_ENVIRONMENT, env.data(),
                          nullptr, &si, &pi))
        throw std::runtime_error("CreateProcessW: " + sys::error_text(::GetLastError()));
    const sys::Handle process(pi.hProcess), thread(pi.hThread);
    // Only the child holds these ends now: its end of output is the pipes' end.
    child_in.reset();
    child_out.reset();
    child_err.reset();
    Result result;
    std::thread writer([&] {
        DWORD n = 0;
        if (!r.input.empty())
            ::WriteFile(in.write.get(), r.input.data(), static_cast<DWORD>(r.input.size()), &n, nullptr);
        in.write.reset();
    });
    std::thread out_reader([&] { result.out = unix_lines(drain(out.read.get())); });
    std::thread err_reader([&] { result.err = unix_lines(drain(err.read.get())); });
    if (r.meanwhile) r.meanwhile(pi);
    ::WaitForSingleObject(process.get(), INFINITE);
    ::GetExitCodeProcess(process.get(), &result.status);
    writer.join();
    out_reader.join();
    err_reader.join();
    return result;
}

// --- pipes ------------------------------------------------------------------------------------

struct PipeCase {
    const char* name;
    const char* role;
    std::string input;
    std::string out;
    DWORD status;
    std::map<std::wstring, std::wstring> env = {};
};

void check_pipes() {
    const std::string long_line(20000, 'x');
    const std::vector<PipeCase> cases = {
        {"中文行，然后输入结束", "prompt", "高等数学（上）\n第二行\n", "行:[高等数学（上）]\n行:[第二行]\n行:\n",
         input_closed},
        {"CR LF 结尾的行", "prompt", "一\r\n二\r\n", "行:[一]\n行:[二]\n行:\n", input_closed},
        {"最后一行没有换行", "prompt", "末行", "行:[末行]\n行:\n", input_closed},
        {"空输入", "prompt", "", "行:\n", input_closed},
        {"控制字符显示为转义", "prompt", "\x1b[2J\x07\n", "行:[\\x1b[2J\\x07]\n行:\n", input_closed},
        {"两万字符的一行", "prompt", long_line + "\n", "行:[" + long_line + "]\n行:\n", input_closed},
        {"管道中的秘密照常读取", "secret", "密码🔒\n", "秘密:长度 10：密码🔒\n", 0},
        {"管道中秘密前输入结束", "secret", "", "秘密:\n", input_closed},
        {"管道中不清屏", "clear", "", "", 0, {{L"TERM", L""}}},
    };
    for (const auto& c : cases) {
        const Result r = run({.role = c.role, .input = c.input, .env = c.env});
        report(r.out == c.out && r.status == c.status, std::string("管道: ") + c.name,
               r.out == c.out && r.status == c.status ? ""
                                                      : "out " + shown(r.out.substr(0, 200)) + " status " +
                                                            std::to_string(r.status) + " err " + shown(r.err));
    }
    const Result e = run({.role = "escapes", .env = {{L"TERM", L""}, {L"NO_COLOR", L""}}});
    report(e.err == "escapes=0 colour=0 sink=0 terminal=0\n", "管道: 没有转义和颜色", shown(e.err));
}

// --- widths -----------------------------------------------------------------------------------

void check_widths() {
    const std::vector<std::pair<std::string, std::size_t>> cases = {
        {"高等数学（上）", 14}, {"🔒 a", 4}, {"e\u0301", 1}, {"\xff", 1}, {"한국어", 6},       {"ｶﾀｶﾅ", 4},
        {"a\u200bb", 2},        {"✅👍", 4},  {"（C++）", 7}, {"\t", 0},   {"\u1100\u1161", 2},  // a Hangul syllable in
                                                                                               // parts: the vowel joins
                                                                                               // the consonant
    };
    for (const auto& [text, columns] : cases)
        report(display_width(text) == columns, "宽度: " + shown(text),
               std::to_string(display_width(text)) + " 而不是 " + std::to_string(columns));
    report(pad_to("王老师", 8) == "王老师  ", "宽度: 补齐");
}

// --- a console --------------------------------------------------------------------------------

sys::Handle open_console(const wchar_t* name) {
    SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
    return sys::Handle(::CreateFileW(name, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &sa,
                                     OPEN_EXISTING, 0, nullptr));
}

DWORD mode_of(HANDLE h) {
    DWORD mode = 0;
    ::GetConsoleMode(h, &mode);
    return mode;
}

// Keys as the keyboard would give them to the console.
void type(HANDLE conin, const std::wstring& keys) {
    std::vector<INPUT_RECORD> records;
    for (const wchar_t c : keys) {
        INPUT_RECORD r{};
        r.EventType = KEY_EVENT;
        auto& k = r.Event.KeyEvent;
        k.wRepeatCount = 1;
        k.uChar.UnicodeChar = c;
        k.wVirtualKeyCode = c == L'\r' ? VK_RETURN : c == L'\b' ? VK_BACK : c == 0x1b ? VK_ESCAPE : c == 0x1a ? 'Z' : 0;
        if (c == 0x1a) k.dwControlKeyState = LEFT_CTRL_PRESSED;
        k.bKeyDown = TRUE;
        records.push_back(r);
        k.bKeyDown = FALSE;
        records.push_back(r);
    }
    for (std::size_t at = 0; at < records.size();) {
        DWORD n = 0;
        const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(records.size() - at, 512));
        if (!::WriteConsoleInputW(conin, records.data() + at, chunk, &n) || n == 0)
            throw std::runtime_error("WriteConsoleInputW: " + sys::error_text(::GetLastError()));
        at += n;
    }
}

// Waits, boundedly, until the child has echo off, or has ended.
bool echo_goes_off(HANDLE conin, HANDLE process) {
    for (int i = 0; i < 1000; ++i) {
        if ((mode_of(conin) & ENABLE_ECHO_INPUT) == 0) return true;
        if (::WaitForSingleObject(process, 10) == WAIT_OBJECT_0) return false;
    }
    return false;
}

std::wstring window_text(HANDLE conout) {
    CONSOLE_SCREEN_BUFFER_INFO info{};
    ::GetConsoleScreenBufferInfo(conout, &info);
    const DWORD cells = static_cast<DWORD>(info.dwSize.X) * (info.srWindow.Bottom - info.srWindow.Top + 1);
    std::wstring text(cells, L' ');
    DWORD n = 0;
    ::ReadConsoleOutputCharacterW(conout, text.data(), cells, {0, info.srWindow.Top}, &n);
    text.resize(n);
    return text;
}

// Whether the console acts on escape sequences once asked to, rather than showing them: Wine's
// takes the mode and shows them. Tried with one that changes nothing on the screen.
bool interprets_escapes(HANDLE conout) {
    const DWORD mode = mode_of(conout);
    if (!::SetConsoleMode(conout, mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING)) return false;
    CONSOLE_SCREEN_BUFFER_INFO before{}, after{};
    ::GetConsoleScreenBufferInfo(conout, &before);
    DWORD n = 0;
    ::WriteConsoleW(conout, L"\x1b[0m", 4, &n, nullptr);
    ::GetConsoleScreenBufferInfo(conout, &after);
    ::SetConsoleMode(conout, mode);
    return before.dwCursorPosition.X == after.dwCursorPosition.X &&
           before.dwCursorPosition.Y == after.dwCursorPosition.Y;
}

BOOL WINAPI keep_going(DWORD) { return TRUE; }  // the Ctrl-C meant for the child is not ours

struct SecretCase {
    const char* name;
    std::wstring keys;  // typed once echo is off; empty: an event instead
    DWORD event;        // CTRL_C_EVENT or CTRL_BREAK_EVENT when `keys` is empty
    std::string out;    // "" to skip
    DWORD status;
};

// How the default control handler ends a program: Wine's with status 0.
bool under_wine() { return ::GetProcAddress(::GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr; }

void check_console() {
    const DWORD interrupted = under_wine() ? 0 : STATUS_CONTROL_C_EXIT;
    const sys::Handle conin = open_console(L"CONIN$"), conout = open_console(L"CONOUT$");
    DWORD probe = 0;
    if (!conin.valid() || !::GetConsoleMode(conin.get(), &probe)) {
        report(true, "控制台: 没有控制台，跳过");
        return;
    }
    ::SetConsoleCtrlHandler(keep_going, TRUE);
    const DWORD in_mode = mode_of(conin.get()), out_mode = mode_of(conout.get());
    const UINT in_cp = ::GetConsoleCP(), out_cp = ::GetConsoleOutputCP();
    std::fprintf(stderr, "     控制台: 输入模式 %#lx，输出模式 %#lx，代码页 %u/%u\n", in_mode, out_mode, in_cp, out_cp);
    const auto given_back = [&](const std::string& what) {
        report(mode_of(conin.get()) == in_mode && ::GetConsoleCP() == in_cp && ::GetConsoleOutputCP() == out_cp,
               what + "：控制台已还原",
               "输入模式 " + std::to_string(mode_of(conin.get())) + " 代码页 " + std::to_string(::GetConsoleCP()) +
                   "/" + std::to_string(::GetConsoleOutputCP()));
    };

    // Lines typed at the console, read as UTF-16 and handed on as UTF-8. First: under Wine a
    // child ended while reading leaves its read behind, which takes the next key.
    const Result p = run({.role = "prompt", .console_in = conin.get(), .meanwhile = [&](const PROCESS_INFORMATION&) {
                              type(conin.get(), L"高等数学（上）\r\x1a\r");
                          }});
    report(p.out == "行:[高等数学（上）]\n行:\n" && p.status == input_closed, "控制台: 中文行，Ctrl-Z 回车结束输入",
           shown(p.out) + " status " + std::to_string(p.status));
    report(window_text(conout.get()).find(L"高等数学") != std::wstring::npos, "控制台: 普通输入有回显");

    std::string secret_20k;
    std::wstring keys_20k;
    for (int i = 0; secret_20k.size() < 20000; ++i) secret_20k += "s" + std::to_string(i);
    keys_20k = sys::widen(secret_20k) + L"\r";
    const std::vector<SecretCase> cases = {
        {"秘密不回显", L"密码x\b🔒\r", 0, "秘密:\n长度 10：密码🔒\n", 0},
        {"Esc 清除整行", L"wrong\x1bright\r", 0, "秘密:\n长度 5：right\n", 0},
        {"两万字符的秘密", keys_20k, 0, "秘密:\n长度 " + std::to_string(secret_20k.size()) + "：" + secret_20k + "\n",
         0},
        {"空行上的 Ctrl-Z 结束输入", L"\x1a", 0, "秘密:\n", input_closed},
        {"Ctrl-Break", L"", CTRL_BREAK_EVENT, "秘密:", interrupted},
        {"Ctrl-C", L"", CTRL_C_EVENT, "秘密:", interrupted},
    };
    for (const auto& c : cases) {
        const std::wstring before = window_text(conout.get());
        bool quiet = false, arrived = true;
        BOOL sent = TRUE;
        const Result r =
            run({.role = "secret", .console_in = conin.get(), .meanwhile = [&](const PROCESS_INFORMATION& pi) {
                     quiet = echo_goes_off(conin.get(), pi.hProcess);
                     if (!quiet) return;
                     if (!c.keys.empty()) {
                         type(conin.get(), c.keys);
                         return;
                     }
                     // to every process of the console, this one too (keep_going); Wine sends to no group
                     sent = ::GenerateConsoleCtrlEvent(c.event, 0);
                     // A bound, not a measure: a child the event never reached would wait for ever.
                     if (::WaitForSingleObject(pi.hProcess, 20000) != WAIT_OBJECT_0) {
                         arrived = false;
                         type(conin.get(), L"\r");
                     }
                 }});
        const std::string name = std::string("控制台秘密: ") + c.name;
        report(quiet, name + "：回显已关闭");
        if (!sent && under_wine()) {
            note(name + "：跳过，Wine 不能发出这个事件");
            given_back(name);
            continue;
        }
        if (!sent || !arrived) {
            report(false, name + "：事件没有送到子进程", sent ? "" : sys::error_text(::GetLastError()));
            given_back(name);
            continue;
        }
        report(r.status == c.status && (c.out.empty() || r.out == c.out), name,
               "status " + std::to_string(r.status) + " out " + shown(r.out.substr(0, 200)) + " err " + shown(r.err));
        report(
            window_text(conout.get()).find(L"密码") == std::wstring::npos || before.find(L"密码") != std::wstring::npos,
            name + "：屏幕上没有秘密");
        given_back(name);
    }

    // Ctrl-C at an ordinary prompt ends the program, and is no end of input. The code page tells
    // when the child has started.
    const Result i = run({.role = "prompt", .console_in = conin.get(), .meanwhile = [&](const PROCESS_INFORMATION& pi) {
                              for (int n = 0; n < 1000 && ::GetConsoleOutputCP() != CP_UTF8; ++n)
                                  ::WaitForSingleObject(pi.hProcess, 10);
                              ::GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0);
                              if (::WaitForSingleObject(pi.hProcess, 20000) != WAIT_OBJECT_0)
                                  type(conin.get(), L"\x1a\r");
                          }});
    report(i.status == interrupted, "控制台: 普通输入时 Ctrl-C 结束程序", "status " + std::to_string(i.status));
    given_back("控制台: 普通输入时 Ctrl-C");

    run({.role = "print", .console_out = conout.get()});
    report(window_text(conout.get()).find(L"输出：高等数学（上）") != std::wstring::npos,
           "控制台: UTF-8 输出显示为中文");

    const Result cp = run({.role = "codepages", .console_in = conin.get()});
    report(cp.err == "in=65001 out=65001\n", "控制台: 代码页为 UTF-8", shown(cp.err));
    given_back("控制台: 代码页");

    struct EscapeCase {
        const char* name;
        std::map<std::wstring, std::wstring> env;
        std::string err;
    };
    for (const auto& e : std::vector<EscapeCase>{
             {"转义和颜色", {{L"TERM", L""}, {L"NO_COLOR", L""}}, "escapes=1 colour=1 sink=1 terminal=1\n"},
             {"NO_COLOR", {{L"TERM", L""}, {L"NO_COLOR", L"1"}}, "escapes=1 colour=0 sink=0 terminal=1\n"},
             {"TERM=dumb", {{L"TERM", L"dumb"}, {L"NO_COLOR", L""}}, "escapes=0 colour=0 sink=0 terminal=1\n"},
         }) {
        const Result r = run({.role = "escapes", .console_out = conout.get(), .env = e.env});
        report(r.err == e.err, std::string("控制台输出: ") + e.name, shown(r.err));
        report(mode_of(conout.get()) == out_mode, std::string("控制台输出: ") + e.name + "：输出模式已还原",
               std::to_string(mode_of(conout.get())));
    }

    for (const auto& [name, term] :
         std::vector<std::pair<std::string, std::wstring>>{{"转义序列", L""}, {"控制台函数", L"dumb"}}) {
        if (term.empty() && !interprets_escapes(conout.get())) {
            note("控制台清屏: " + name + "：跳过，这个控制台不解释 VT 序列（Wine）");
            continue;
        }
        DWORD n = 0;
        const std::wstring mark = L"清屏前的标记";
        ::WriteConsoleW(conout.get(), mark.data(), static_cast<DWORD>(mark.size()), &n, nullptr);
        run({.role = "clear", .console_out = conout.get(), .env = {{L"TERM", term}}});
        CONSOLE_SCREEN_BUFFER_INFO info{};
        ::GetConsoleScreenBufferInfo(conout.get(), &info);
        const bool gone = window_text(conout.get()).find(mark) == std::wstring::npos;
        const bool home = info.dwCursorPosition.X == info.srWindow.Left && info.dwCursorPosition.Y == info.srWindow.Top;
        report(gone && home, "控制台清屏: " + name,
               std::string(gone ? "" : "标记还在 ") + (home ? "" : "光标不在左上角"));
    }
}

}  // namespace
}  // namespace coursekit

int main(int argc, char** argv) {
    using namespace coursekit;
    if (argc > 1) return child(argv[1]);
    try {
        check_widths();
        check_pipes();
        check_console();
    } catch (const std::exception& e) {
        report(false, "检查中断", e.what());
    }
    std::fprintf(stderr, "%s: %d 项失败\n", failures ? "FAILED" : "PASSED", failures);
    return failures ? 1 : 0;
}
