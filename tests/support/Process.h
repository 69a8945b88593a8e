// Runs a program in a folder with a given standard input and collects what it printed.
#pragma once

#include <sys/types.h>
#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace coursekit::test {

struct RunResult {
    int exit_code = -1;  // -1: killed by a signal or the time limit
    bool timed_out = false;
    int signal = 0;  // the signal that ended it, if one did
    std::string out;
    std::string err;
};

struct RunOptions {
    std::filesystem::path cwd = {};
    std::string input = {};                       // fed through a file; the program sees end of input after it
    std::map<std::string, std::string> env = {};  // added to or replacing the test's environment
    std::chrono::seconds limit{60};
    std::vector<std::string> args = {};  // after the program's name
    // When the tests run as root: run the program as the user nobody, so that file
    // permissions hold for it. Otherwise it changes nothing.
    bool unprivileged = false;
    // A full disk, as the program sees it: writes past this many bytes fail (EFBIG).
    std::optional<unsigned long> file_size_limit = std::nullopt;
    // Sends SIGINT to the program this long after it starts, as Ctrl-C would.
    std::optional<std::chrono::milliseconds> interrupt_after = std::nullopt;
};

// The user that an unprivileged run uses (the test's own user when not root).
uid_t unprivileged_uid();
gid_t unprivileged_gid();

RunResult run_program(const std::filesystem::path& program, const RunOptions& options);
// Fails the current test when `output` holds an AddressSanitizer, LeakSanitizer or UBSan report.
void expect_no_sanitizer_report(const std::string& output);

// Sets an environment variable of this process for its lifetime, and puts back what was there.
class ScopedEnvironment {
public:
    ScopedEnvironment(const std::string& name, const std::string& value);
    ScopedEnvironment(const ScopedEnvironment&) = delete;
    ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;
    ~ScopedEnvironment();

private:
    std::string name_;
    std::optional<std::string> before_;
};

// A fresh folder under the system's temporary folder, removed with the object.
class TempDir {
public:
    TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    ~TempDir();
    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

private:
    std::filesystem::path path_;
};

std::string read_file(const std::filesystem::path& path);
void write_file(const std::filesystem::path& path, const std::string& text);

// The menu number that the program gives `entry` of a functions folder: its place in the
// folder's listing order, as text ("?" when it is not there).
std::string menu_number_of(const std::filesystem::path& functions, const std::string& entry);

// The build folder, where the program and the platform server are.
std::filesystem::path build_dir();
std::filesystem::path source_dir();

}  // namespace coursekit::test
