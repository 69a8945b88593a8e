#include "CrashNotice.h"

#include "system/Windows.h"

#include <cstdio>
#include <string>

namespace coursekit::front {
namespace {

std::wstring line_start;                                // made before the plug-in runs
LPTOP_LEVEL_EXCEPTION_FILTER program_filter = nullptr;  // before any plug-in was loaded
bool program_noted = false;
LPTOP_LEVEL_EXCEPTION_FILTER previous = nullptr;  // when the notice began
// A plug-in's own filter was in place: it is asked first.
bool chained = false;

const wchar_t* name_of(DWORD code) {
    switch (code) {
        case EXCEPTION_ACCESS_VIOLATION: return L"非法内存访问";
        case EXCEPTION_STACK_OVERFLOW: return L"栈溢出";
        case EXCEPTION_INT_DIVIDE_BY_ZERO: return L"整数除以零";
        case EXCEPTION_ILLEGAL_INSTRUCTION: return L"非法指令";
        default: return L"未处理的异常";
    }
}

void name_the_crash(EXCEPTION_POINTERS* info) {
    wchar_t text[64];
    std::swprintf(text, 64, L"%ls 0x%08lX），程序结束\r\n", name_of(info->ExceptionRecord->ExceptionCode),
                  static_cast<unsigned long>(info->ExceptionRecord->ExceptionCode));
    const std::wstring line = line_start + text;
    const std::string narrow = sys::narrow(line);
    DWORD written = 0;
    const HANDLE err = ::GetStdHandle(STD_ERROR_HANDLE);
    if (DWORD mode = 0; ::GetConsoleMode(err, &mode))
        ::WriteConsoleW(err, line.data(), static_cast<DWORD>(line.size()), &written, nullptr);
    else
        ::WriteFile(err, narrow.data(), static_cast<DWORD>(narrow.size()), &written, nullptr);
}

// Vectored handlers (a plug-in's guard pages) and the plug-in's own __try blocks have had the
// exception before: this filter sees only what nothing handled.
LONG WINAPI on_unhandled(EXCEPTION_POINTERS* info) {
    if (chained && previous) {
        const LONG theirs = previous(info);
        if (theirs == EXCEPTION_CONTINUE_EXECUTION) return theirs;
        name_the_crash(info);
        return theirs;
    }
    name_the_crash(info);
    return EXCEPTION_CONTINUE_SEARCH;  // Windows ends the process as it would have
}

}  // namespace

CrashNotice::CrashNotice(std::string_view plugin) {
    line_start = L"\r\ncoursekit: 功能" + sys::widen(plugin) + L"崩溃（";
    previous = ::SetUnhandledExceptionFilter(on_unhandled);
    chained = program_noted && previous && previous != program_filter;
}

CrashNotice::~CrashNotice() {
    // A filter that a plug-in set while it ran is its own, and stays.
    if (const auto now = ::SetUnhandledExceptionFilter(previous); now != on_unhandled)
        ::SetUnhandledExceptionFilter(now);
}

void note_the_program_handlers() {
    program_filter = ::SetUnhandledExceptionFilter(nullptr);
    ::SetUnhandledExceptionFilter(program_filter);
    program_noted = true;
}

}  // namespace coursekit::front
