// Staging on POSIX systems: files opened by their byte names, links kept as links, git sources
// through the `git` program.
#include "PluginSourceOs.h"

#include <coursekit/console.h>

#include "system/Files.h"
#include "system/PathText.h"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

namespace coursekit::front::detail {
namespace fs = std::filesystem;
namespace {

std::string shown(const std::string& text) { return printable_inline(text); }

// Runs `argv` (never through a shell) with standard output into `out` when given; the exit
// status, or -1 when it could not be started.
int run_program(const std::vector<std::string>& argv, std::string* out) {
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0) return -1;
    sys::FileDescriptor reading(ends[0]), writing(ends[1]);
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    std::fflush(nullptr);
    const pid_t pid = ::fork();
    if (pid < 0) return -1;
    if (pid == 0) {
        const int null = ::open("/dev/null", O_RDWR);
        ::dup2(null, STDIN_FILENO);
        ::dup2(out ? writing.get() : null, STDOUT_FILENO);
        ::dup2(null, STDERR_FILENO);
        // git reads no configuration of the system's and none that the caller's environment
        // brings, and works on the folders it is named, not on one the environment points at.
        for (const char* name : {"GIT_DIR", "GIT_WORK_TREE", "GIT_COMMON_DIR", "GIT_INDEX_FILE", "GIT_OBJECT_DIRECTORY",
                                 "GIT_ALTERNATE_OBJECT_DIRECTORIES", "GIT_CONFIG", "GIT_CONFIG_PARAMETERS",
                                 "GIT_CONFIG_COUNT", "GIT_CONFIG_SYSTEM", "GIT_TEMPLATE_DIR", "GIT_EXEC_PATH"})
            ::unsetenv(name);
        ::setenv("GIT_CONFIG_NOSYSTEM", "1", 1);
        ::setenv("GIT_TERMINAL_PROMPT", "0", 1);
        ::execvp(args[0], args.data());
        ::_exit(127);
    }
    writing.reset();
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::read(reading.get(), buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        if (out && out->size() < (1u << 20)) out->append(buffer, static_cast<std::size_t>(n));
    }
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {}
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace

int open_archive_file(archive* a, const fs::path& file) { return archive_read_open_filename(a, file.c_str(), 1 << 16); }

void check_member_path(const std::string&) {}  // every byte but NUL and "/" is a name's own

std::string entry_name(archive_entry* e, EntryName which) {
    // Names without a charset of their own (an old zip's, a tar's) are taken as they are.
    const char* utf8 = which == EntryName::path      ? archive_entry_pathname_utf8(e)
                       : which == EntryName::symlink ? archive_entry_symlink_utf8(e)
                                                     : archive_entry_hardlink_utf8(e);
    const char* raw = which == EntryName::path      ? archive_entry_pathname(e)
                      : which == EntryName::symlink ? archive_entry_symlink(e)
                                                    : archive_entry_hardlink(e);
    return utf8 ? utf8 : raw ? raw : "";
}

void write_new_file(const fs::path& file, const std::string& member, const std::function<std::string_view()>& next) {
    const sys::FileDescriptor fd(::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644));
    if (fd.get() < 0) throw SourceError("无法写入 " + shown(member) + "（压缩包中有同名的两项？）");
    for (std::string_view piece = next(); !piece.empty(); piece = next())
        if (sys::write_all(fd.get(), piece) != 0) throw SourceError("无法写入 " + shown(sys::path_text(file)));
}

void make_link(const fs::path& at, const std::string& target, const std::string&) { fs::create_symlink(target, at); }

// The repository's tree at `rev`, by way of `git archive`: its members pass the archive's checks.
void stage_git(const std::string& url, const std::string& rev, const fs::path& work, Staged& staged) {
    if (url.starts_with('-') || rev.starts_with('-') || rev.empty())
        throw SourceError("git 来源 " + shown(url + "@" + rev) + " 的地址或版本以 - 开头或为空，已拒绝");
    // No hook and no helper of a repository's or a template's runs, and only the transports that
    // a typed source means: https, ssh and a repository of this machine.
    const std::vector<std::string> git = {"git",
                                          "-c",
                                          "core.hooksPath=/dev/null",
                                          "-c",
                                          "core.fsmonitor=false",
                                          "-c",
                                          "protocol.allow=never",
                                          "-c",
                                          "protocol.https.allow=always",
                                          "-c",
                                          "protocol.ssh.allow=always",
                                          "-c",
                                          "protocol.file.allow=always"};
    const fs::path clone = work / "clone";
    auto with = [&](std::vector<std::string> rest) {
        std::vector<std::string> all = git;
        all.insert(all.end(), rest.begin(), rest.end());
        return all;
    };
    if (run_program({"git", "--version"}, nullptr) != 0)
        throw SourceError("没有找到 git 程序，无法从 git 仓库安装；请安装 git，或改用文件、压缩包或 https 地址");
    if (run_program(with({"clone", "--quiet", "--bare", "--template=", "--", url, clone.string()}), nullptr) != 0)
        throw SourceError("无法用 git 取得仓库 " + shown(url));
    std::string commit;
    if (run_program(
            with({"--git-dir=" + clone.string(), "rev-parse", "--verify", "--end-of-options", rev + "^{commit}"}),
            &commit) != 0)
        throw SourceError("仓库 " + shown(url) + " 中没有版本 " + shown(rev));
    while (!commit.empty() && (commit.back() == '\n' || commit.back() == '\r')) commit.pop_back();
    const fs::path tar = work / "tree.tar";
    if (run_program(with({"--git-dir=" + clone.string(), "archive", "--format=tar", "-o", tar.string(), commit}),
                    nullptr) != 0)
        throw SourceError("无法取出仓库 " + shown(url) + " 的版本 " + shown(rev));
    std::string name = sys::path_text(fs::path(url).filename());
    if (name.ends_with(".git")) name.resize(name.size() - 4);
    if (name.empty() || name == "." || name == "..") name = "plugin";
    const fs::path tree = work / "tree";
    fs::create_directory(tree);
    extract_archive(tar, tree);
    fs::remove_all(clone);
    fs::remove(tar);
    staged.revision = commit;
    staged.entry = name;
    fs::rename(tree, staged.folder->path() / name);
}

}  // namespace coursekit::front::detail
