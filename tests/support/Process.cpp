#include "Process.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <grp.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace coursekit::test {
namespace fs = std::filesystem;

TempDir::TempDir() {
    std::string tmpl = (fs::temp_directory_path() / "coursekit-test-XXXXXX").string();
    if (!::mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
    path_ = tmpl;
}

TempDir::~TempDir() {
    std::error_code ec;
    fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, ec);
    fs::remove_all(path_, ec);
}

std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

void write_file(const fs::path& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
    if (!out) throw std::runtime_error("cannot write " + path.string());
}

uid_t unprivileged_uid() { return ::getuid() == 0 ? 65534 : ::getuid(); }
gid_t unprivileged_gid() { return ::getuid() == 0 ? 65534 : ::getgid(); }

std::string menu_number_of(const fs::path& functions, const std::string& entry) {
    int k = 0;
    for (const auto& e : fs::directory_iterator(functions)) {
        ++k;
        if (e.path().filename() == entry) return std::to_string(k);
    }
    return "?";
}

fs::path build_dir() { return COURSEKIT_BUILD_DIR; }
fs::path source_dir() { return COURSEKIT_SOURCE_DIR; }

void expect_no_sanitizer_report(const std::string& output) {
    // Many runs end with status 1 on purpose, so a sanitizer's exit status alone would go unseen.
    for (const char* mark : {"ERROR: AddressSanitizer", "ERROR: LeakSanitizer", "runtime error:"})
        if (output.find(mark) != std::string::npos) ADD_FAILURE() << "sanitizer report:\n" << output;
}

RunResult run_program(const fs::path& program, const RunOptions& o) {
    TempDir io;
    write_file(io / "in", o.input);
    std::vector<std::string> env_strings;
    for (char** e = environ; *e; ++e) {
        std::string kv = *e;
        const auto name = kv.substr(0, kv.find('='));
        if (!o.env.count(name)) env_strings.push_back(kv);
    }
    for (const auto& [k, v] : o.env) env_strings.push_back(k + "=" + v);
    std::vector<char*> envp;
    for (auto& s : env_strings) envp.push_back(s.data());
    envp.push_back(nullptr);
    const std::string in = (io / "in").string(), out = (io / "out").string(), err = (io / "err").string();
    const std::string prog = program.string(), cwd = o.cwd.string();

    // Everything the child needs is allocated before fork: other threads may hold malloc's lock.
    std::vector<char*> argv{const_cast<char*>(prog.c_str())};
    for (const auto& a : o.args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    const pid_t pid = ::fork();
    if (pid < 0) throw std::runtime_error("fork failed");
    if (pid == 0) {
        ::setpgid(0, 0);
        const int fi = ::open(in.c_str(), O_RDONLY), fo = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600),
                  fe = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (fi < 0 || fo < 0 || fe < 0 || ::dup2(fi, 0) < 0 || ::dup2(fo, 1) < 0 || ::dup2(fe, 2) < 0) ::_exit(126);
        if (!cwd.empty() && ::chdir(cwd.c_str()) != 0) ::_exit(126);
        if (o.file_size_limit) {
            const rlimit limit{*o.file_size_limit, *o.file_size_limit};
            ::signal(SIGXFSZ, SIG_IGN);  // a write past the limit fails instead of killing
            if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) ::_exit(126);
        }
        if (o.unprivileged && ::getuid() == 0 &&
            (::setgroups(0, nullptr) != 0 || ::setgid(unprivileged_gid()) != 0 || ::setuid(unprivileged_uid()) != 0))
            ::_exit(126);
        ::execve(prog.c_str(), argv.data(), envp.data());
        ::_exit(127);
    }
    RunResult r;
    const auto started = std::chrono::steady_clock::now();
    const auto deadline = started + o.limit;
    bool interrupted = false;
    int status = 0;
    for (;;) {
        const pid_t done = ::waitpid(pid, &status, WNOHANG);
        if (done == pid) break;
        if (o.interrupt_after && !interrupted && std::chrono::steady_clock::now() >= started + *o.interrupt_after) {
            ::kill(pid, SIGINT);
            interrupted = true;
        }
        if (std::chrono::steady_clock::now() > deadline) {
            ::kill(-pid, SIGKILL);
            ::waitpid(pid, &status, 0);
            r.timed_out = true;
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(o.interrupt_after ? 1 : 5));
    }
    if (!r.timed_out && WIFEXITED(status)) r.exit_code = WEXITSTATUS(status);
    if (WIFSIGNALED(status)) r.signal = WTERMSIG(status);
    r.out = read_file(out);
    r.err = read_file(err);
    expect_no_sanitizer_report(r.err);
    return r;
}

ScopedEnvironment::ScopedEnvironment(const std::string& name, const std::string& value) : name_(name) {
    if (const char* before = std::getenv(name.c_str())) before_ = before;
    ::setenv(name.c_str(), value.c_str(), 1);
}

ScopedEnvironment::~ScopedEnvironment() {
    if (before_)
        ::setenv(name_.c_str(), before_->c_str(), 1);
    else
        ::unsetenv(name_.c_str());
}

}  // namespace coursekit::test
