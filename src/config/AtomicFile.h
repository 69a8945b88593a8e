// Settings files on disk: read whole with a bound, replaced whole or not at all.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace coursekit {

// The bytes of the settings file `path`, following links: MissingSettingsFile when there is none,
// ConfigError when it cannot be read, is not a regular file or is larger than max_settings_file.
std::string read_settings_file(const std::filesystem::path& path);
#ifndef _WIN32
// The same of a file already open as `fd`, named `name` in messages: what is checked is what is
// read, whatever happened to its name since it was opened.
std::string read_settings_file(int fd, const std::string& name);
#endif

// Reads through `read_some(buffer, room)` (the bytes read, 0 at the end) until the end or until
// one byte more than `limit` has come. The buffer starts at `expected` (the size the file had
// when it was opened) and grows only if the file did: a buffer of the limit, zero-filled for
// every small file, cost more than the reading itself.
template <class ReadSome>
std::string read_bounded(std::size_t expected, std::size_t limit, ReadSome read_some) {
    std::string bytes(std::min(expected, limit) + 1, '\0');
    std::size_t got = 0;
    for (;;) {
        if (got == bytes.size()) {
            if (got > limit) break;
            bytes.resize(std::min(2 * got, limit + 1));
        }
        const std::size_t n = read_some(bytes.data() + got, bytes.size() - got);
        if (n == 0) break;
        got += n;
    }
    bytes.resize(got);
    return bytes;
}

// Writes `text` as the file `link` names: a temporary file in the same folder, flushed to disk,
// then put in place of the old one, which stays whole if anything fails. A symbolic link is
// followed: the file it names is replaced, in that file's folder, and the link stays. On POSIX
// the new file keeps the old one's mode and the folder is flushed too; on Windows ReplaceFileW
// keeps the old file's attributes and access rules. Throws ConfigError.
void replace_file(const std::filesystem::path& link, std::string_view text);

// Removes the temporary files that saves of the file `link` names left when they were killed
// part-way: in that file's folder, named as replace_file names them, regular files of this user,
// last written before `started` (so that no save running now loses its file). Returns their
// paths. Nothing that cannot be read or removed is an error. Windows keeps them.
std::vector<std::filesystem::path> remove_save_leftovers(const std::filesystem::path& link,
                                                         std::chrono::system_clock::time_point started);

}  // namespace coursekit
