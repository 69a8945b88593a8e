// What the console units ask of the operating system: TerminalPosix.cpp and TerminalWindows.cpp.
#pragma once

#include <cstddef>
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

// What a secret's buffer is made for at once, so that a secret of any sensible length is never
// copied by the buffer growing.
inline constexpr std::size_t secret_capacity = 4096;

// One line of standard input without its line break; false at the end of input.
bool read_line(std::string& line);
// With standard input a terminal: `prompt` written once echo is off, so that nothing typed
// after it shows, then one line read without echo, the line break that echo would have shown
// written after it; throws InputClosed at the end of input. Otherwise nothing is written or
// read and the result is empty.
std::optional<std::string> read_secret(std::string_view prompt);

// Wipes what standard input's buffer holds of the lines already read (a secret among them);
// what is still to be read stays. Nothing where the C library's buffer is not known (Windows).
void forget_read_input();

// Whether the program's console is its own alone: on Windows, no other process is attached to
// it; always false on POSIX, where a terminal outlives the program.
bool console_owned_alone();

// Clears the screen of the console at `fd` without escape sequences, where the system has a
// way to (Windows); nothing otherwise.
void clear_without_escapes(int fd);

}  // namespace coursekit::terminal
