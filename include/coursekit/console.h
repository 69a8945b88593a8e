// The console: prompts, lines read as UTF-8, reading without echo, clearing.
#pragma once

#include <coursekit/export.h>

#include <cstddef>
#include <string>
#include <string_view>

namespace coursekit {

// Console input has ended. Deliberately not a std::exception: the handlers that take every
// error must not take this one, so the program ends instead of asking again forever.
struct COURSEKIT_API InputClosed {};

class COURSEKIT_API Console {
public:
    // The current session's console (the process's session's when none is made current).
    static Console& instance();
    Console() = default;  // a console of its own, for a session to hold

    // Writes `text` (as `printable` shows it) without a line break, flushed, and reads one line
    // without its line break.
    std::string prompt(std::string_view text);
    // The same, without echo when standard input is a terminal.
    std::string prompt_secret(std::string_view text);
    // Writes `message`, as `printable` shows it, and one line break.
    void print(std::string_view message);
    // Clears the screen when standard output is a terminal; does nothing otherwise.
    void clear();

    // Called before and after every wait for a line, on the waiting thread: a part of the
    // program that holds a lock other threads need (the Python support's interpreter lock) lets
    // go of it while the console waits. Either may be nullptr.
    struct WaitHooks {
        void (*before)() = nullptr;
        void (*after)() = nullptr;
    };
    void set_wait_hooks(WaitHooks hooks) { hooks_ = hooks; }

private:
    std::string read_line();
    WaitHooks hooks_;
};

// `text` as it may go to a terminal: what the terminal would act on instead of showing is shown
// as an escape instead, so text from outside cannot move the cursor, set the title or the
// clipboard, or reorder what follows. C0 controls but line break and tab, and DEL, become
// `\xNN` (`\r` for a carriage return); C1 controls, the bidirectional marks, embeddings,
// overrides and isolates, the line and paragraph separators and the invisible format characters
// (zero-width space, byte order mark, soft hyphen, tags, ...; not the zero-width joiner and
// non-joiner) become `\uNNNN` (`\UNNNNNNNN` past U+FFFF); each byte that is not UTF-8 becomes `\xNN`.
// Everything else, backslashes included, is kept byte for byte.
COURSEKIT_API std::string printable(std::string_view text);
// The same for a value inside one line (a table cell, a name in a message): line break and tab
// are shown too, as `\n` and `\t`.
COURSEKIT_API std::string printable_inline(std::string_view text);

// The columns that `text` takes at a terminal: two for wide characters such as Chinese ones and
// most emoji, none for combining marks.
COURSEKIT_API std::size_t display_width(std::string_view text);
// `text` with blanks after it up to `columns` (unchanged when it is as wide already).
COURSEKIT_API std::string pad_to(std::string_view text, std::size_t columns);

}  // namespace coursekit
