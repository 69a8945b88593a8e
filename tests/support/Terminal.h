// Runs a program on a pseudo-terminal, as a user at a console would.
#pragma once

#include <sys/types.h>
#include <termios.h>
#include <chrono>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace coursekit::test {

class TerminalSession {
public:
    TerminalSession(const std::filesystem::path& program, const std::filesystem::path& cwd,
                    const std::map<std::string, std::string>& env, const std::vector<std::string>& args = {});
    TerminalSession(const TerminalSession&) = delete;
    TerminalSession& operator=(const TerminalSession&) = delete;
    ~TerminalSession();

    // Reads until the output holds `text` after what earlier calls consumed; false on time-out.
    bool expect(const std::string& text, std::chrono::milliseconds limit = std::chrono::seconds(20));
    void type(const std::string& keys);
    // The terminal's local modes (ECHO, ICANON, ...) as the program left them.
    tcflag_t local_modes() const;
    // Waits until the local modes satisfy `wanted`; false on time-out.
    bool wait_for_modes(bool echo_on, std::chrono::milliseconds limit = std::chrono::seconds(10)) const;
    // Turns the terminal's echo on or off, as a shell does when it takes the terminal back.
    void set_echo(bool on) const;
    // Sends `sig` to the program.
    void signal(int sig) const;
    // Waits until the program has stopped (Ctrl-Z) or continued; false on time-out.
    bool wait_for_stop(std::chrono::milliseconds limit = std::chrono::seconds(10));
    // Waits for the program; its wait status. One still running after `limit` is killed (and
    // reported as killed by SIGKILL), so that a test that expected an end fails instead of hanging.
    int wait(std::chrono::milliseconds limit = std::chrono::seconds(60));

    const std::string& output() const { return output_; }
    pid_t pid() const { return pid_; }

private:
    void read_some(std::chrono::milliseconds limit);

    int master_ = -1;
    pid_t pid_ = -1;
    std::string output_;
    std::size_t consumed_ = 0;
};

}  // namespace coursekit::test
