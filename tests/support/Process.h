// Runs a program in a folder with a given standard input and collects what it printed.
#pragma once

#include <chrono>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace coursekit::test {

struct RunResult {
    int exit_code = -1;  // -1: killed by a signal or the time limit
    bool timed_out = false;
    std::string out;
    std::string err;
};

struct RunOptions {
    std::filesystem::path cwd;
    std::string input;  // fed through a file; the program sees end of input after it
    std::map<std::string, std::string> env;  // added to or replacing the test's environment
    std::chrono::seconds limit{60};
};

RunResult run_program(const std::filesystem::path& program, const RunOptions& options);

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

// The build folder, where the program and the platform server are.
std::filesystem::path build_dir();
std::filesystem::path source_dir();

}  // namespace coursekit::test
