// The console: prompts, lines read as UTF-8, reading without echo, clearing.
#pragma once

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

}  // namespace coursekit
