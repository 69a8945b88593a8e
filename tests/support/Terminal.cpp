#include "Terminal.h"

#include "Process.h"

#include <poll.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>
#include <csignal>
#include <stdexcept>
#include <thread>
#include <vector>

extern char** environ;

namespace coursekit::test {

TerminalSession::TerminalSession(const std::filesystem::path& program, const std::filesystem::path& cwd,
                                 const std::map<std::string, std::string>& env, const std::vector<std::string>& args) {
    std::vector<std::string> env_strings;
    for (char** e = environ; *e; ++e) {
        const std::string kv = *e;
        if (!env.count(kv.substr(0, kv.find('=')))) env_strings.push_back(kv);
    }
    for (const auto& [k, v] : env) env_strings.push_back(k + "=" + v);
    std::vector<char*> envp;
    for (auto& s : env_strings) envp.push_back(s.data());
    envp.push_back(nullptr);
    const std::string prog = program.string(), dir = cwd.string();
    std::vector<std::string> arg_strings{prog};
    arg_strings.insert(arg_strings.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : arg_strings) argv.push_back(a.data());
    argv.push_back(nullptr);

    pid_ = ::forkpty(&master_, nullptr, nullptr, nullptr);
    if (pid_ < 0) throw std::runtime_error("forkpty failed");
    if (pid_ == 0) {
        if (::chdir(dir.c_str()) != 0) ::_exit(126);
        ::execve(prog.c_str(), argv.data(), envp.data());
        ::_exit(127);
    }
}

TerminalSession::~TerminalSession() {
    if (pid_ > 0) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
    }
    if (master_ >= 0) ::close(master_);
}

void TerminalSession::read_some(std::chrono::milliseconds limit) {
    pollfd p{master_, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(limit.count())) <= 0) return;
    char buffer[4096];
    const ssize_t n = ::read(master_, buffer, sizeof buffer);
    if (n > 0)
        output_.append(buffer, static_cast<std::size_t>(n));
    else
        std::this_thread::sleep_for(limit);  // the program has gone: the slave side is closed
}

bool TerminalSession::expect(const std::string& text, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        if (const auto at = output_.find(text, consumed_); at != std::string::npos) {
            consumed_ = at + text.size();
            return true;
        }
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return false;
        read_some(std::min(left, std::chrono::milliseconds(100)));
    }
}

void TerminalSession::type(const std::string& keys) {
    if (::write(master_, keys.data(), keys.size()) != static_cast<ssize_t>(keys.size()))
        throw std::runtime_error("cannot type on the terminal");
}

tcflag_t TerminalSession::local_modes() const {
    termios t{};
    if (::tcgetattr(master_, &t) != 0) throw std::runtime_error("tcgetattr failed");
    return t.c_lflag;
}

bool TerminalSession::wait_for_modes(bool echo_on, std::chrono::milliseconds limit) const {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
        if (((local_modes() & ECHO) != 0) == echo_on) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
}

void TerminalSession::set_echo(bool on) const {
    termios t{};
    if (::tcgetattr(master_, &t) != 0) throw std::runtime_error("tcgetattr failed");
    if (on)
        t.c_lflag |= ECHO | ICANON;
    else
        t.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    if (::tcsetattr(master_, TCSANOW, &t) != 0) throw std::runtime_error("tcsetattr failed");
}

void TerminalSession::signal(int sig) const { ::kill(pid_, sig); }

bool TerminalSession::wait_for_stop(std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
        int status = 0;
        if (::waitpid(pid_, &status, WNOHANG | WUNTRACED) == pid_ && WIFSTOPPED(status)) return true;
        read_some(std::chrono::milliseconds(5));
    }
    return false;
}

int TerminalSession::wait(std::chrono::milliseconds limit) {
    // Drain the output so that the program never blocks on a full terminal.
    int status = 0;
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (::waitpid(pid_, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > deadline) ::kill(pid_, SIGKILL);
        read_some(std::chrono::milliseconds(20));
    }
    read_some(std::chrono::milliseconds(20));
    pid_ = -1;
    expect_no_sanitizer_report(output_);
    return status;
}

}  // namespace coursekit::test
