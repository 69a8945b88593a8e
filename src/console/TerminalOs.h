// What the console units ask of the operating system: TerminalPosix.cpp and TerminalWindows.cpp.
#pragma once

#include <cstdio>
#include <optional>
#include <string>
#include <string_view>

namespace coursekit::terminal {

// Whether `fd` is a terminal (on Windows, a console).
bool is_terminal(int fd);
// Whether escape sequences written to `fd` take effect there. On Windows this switches the
// console's virtual terminal processing on when it is off, and the program's end puts it back.
bool takes_escapes(int fd);

// Writes `text` to `stream` at once, flushed. A Windows console gets it as UTF-16, whatever its
// code page and the C runtime's mode.
void write(std::FILE* stream, std::string_view text);

// One line of standard input without its line break; false at the end of input.
bool read_line(std::string& line);
// With standard input a terminal: `prompt` written once echo is off, so that nothing typed
// after it shows, then one line read without echo, the line break that echo would have shown
// written after it; throws InputClosed at the end of input. Otherwise nothing is written or
// read and the result is empty.
std::optional<std::string> read_secret(std::string_view prompt);

// Clears the screen of the console at `fd` without escape sequences, where the system has a
// way to (Windows); nothing otherwise.
void clear_without_escapes(int fd);

}  // namespace coursekit::terminal
