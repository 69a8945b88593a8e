// Naming the plug-in that brought the program down.
#pragma once

#include <string_view>

namespace coursekit::front {

// While it lives, a fatal signal (a null dereference, an abort) writes one line on standard
// error naming `plugin` and the signal, puts the terminal back as it was when the notice was
// made, and ends the program as the signal would have (exit status 128+N, a core file where
// allowed). One at a time; the handlers before it come back when it ends. A handler that a
// plug-in installed for itself (a garbage collector's, for a guard page) is left to do its work:
// the notice asks it first and names only a crash that it leaves to end the program.
class CrashNotice {
public:
    explicit CrashNotice(std::string_view plugin);
    CrashNotice(const CrashNotice&) = delete;
    CrashNotice& operator=(const CrashNotice&) = delete;
    ~CrashNotice();
};

// Notes the crash handlers that the program runs with (the default actions, a sanitizer's),
// before any plug-in is loaded: a notice stands in for these, and behind any other.
void note_the_program_handlers();

}  // namespace coursekit::front
