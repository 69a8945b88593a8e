// The console: prompts, lines read as UTF-8, reading without echo, clearing.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace coursekit {

// Console input has ended. Deliberately not a std::exception: the handlers that take every
// error must not take this one, so the program ends instead of asking again forever.
struct InputClosed {};

class Console {
public:
    static Console& instance();

    // Writes `text` without a line break, flushed, and reads one line without its line break.
    std::string prompt(std::string_view text);
    // The same, without echo when standard input is a terminal.
    std::string prompt_secret(std::string_view text);
    // Writes `message` and one line break.
    void print(std::string_view message);
    // Clears the screen when standard output is a terminal; does nothing otherwise.
    void clear();

private:
    Console() = default;
    std::string read_line();
};

// The columns that `text` takes at a terminal: two for wide characters such as Chinese ones and
// most emoji, none for combining marks.
std::size_t display_width(std::string_view text);
// `text` with blanks after it up to `columns` (unchanged when it is as wide already).
std::string pad_to(std::string_view text, std::size_t columns);

}  // namespace coursekit
