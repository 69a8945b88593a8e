#include "PluginSource.h"

#include "PluginLock.h"
#include "net/HttpClient.h"

#include <coursekit/console.h>
#include <coursekit/log.h>

#include "system/PathText.h"  // after log.h: windows.h defines ERROR, a level's name there

#ifndef _WIN32
#include "system/Files.h"

#if COURSEKIT_ARCHIVES
#include <archive.h>
#include <archive_entry.h>
#endif
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <fstream>
#include <random>
#include <sstream>
#include <vector>

namespace coursekit::front {
namespace {
namespace fs = std::filesystem;

std::string shown(const std::string& text) { return printable_inline(text); }
std::string shown(const char* text) { return printable_inline(text ? text : ""); }
std::string shown(const fs::path& path) { return printable_inline(sys::path_text(path)); }
std::string mib(std::uintmax_t bytes) { return std::to_string(bytes >> 20) + " MiB"; }

bool ends_with_any(const std::string& name, std::initializer_list<const char*> suffixes) {
    for (const char* s : suffixes)
        if (name.size() > std::string_view(s).size() && name.ends_with(s)) return true;
    return false;
}

bool is_archive_name(const std::string& name) { return ends_with_any(name, {".zip", ".tar.gz", ".tgz"}); }

[[maybe_unused]] std::string archive_stem(const std::string& name) {
    for (const char* s : {".tar.gz", ".tgz", ".zip"})
        if (name.ends_with(s)) return name.substr(0, name.size() - std::string_view(s).size());
    return name;
}

// A member's path as it may be written: relative, without "..", without an empty name.
[[maybe_unused]] std::string checked_member_path(std::string path) {
    while (path.starts_with("./")) path.erase(0, 2);
    while (path.ends_with('/')) path.pop_back();
    if (path.empty()) return path;
    if (path.starts_with('/') || path.find('\\') != std::string::npos || (path.size() > 1 && path[1] == ':'))
        throw SourceError("压缩包中的 " + shown(path) + " 是绝对路径，会写到插件文件夹之外，已拒绝");
    for (const auto& part : fs::path(path))
        if (part == "..") throw SourceError("压缩包中的 " + shown(path) + " 含有 ..，会写到插件文件夹之外，已拒绝");
    return path;
}

// A link may point only down into its own folder: without "..", nothing can lead out of it.
[[maybe_unused]] void check_link(const std::string& member, const std::string& target) {
    const fs::path t(target);
    bool up = t.is_absolute() || target.empty();
    for (const auto& part : t) up = up || part == "..";
    if (up)
        throw SourceError(shown(member) + " 是指向 " + shown(target) +
                          " 的链接，会离开插件的文件夹（链接只能指向文件夹之内，且不能含有 ..），已拒绝");
}

struct Totals {
    std::uintmax_t bytes = 0;
    std::size_t members = 0;

    void add_member(const std::string& name) {
        if (++members > max_plugin_members)
            throw SourceError("插件的文件超过 " + std::to_string(max_plugin_members) + " 个（" + shown(name) +
                              "），已拒绝");
    }
    void add_bytes(const std::string& name, std::uintmax_t file_size, std::uintmax_t more) {
        if (file_size > max_plugin_file)
            throw SourceError(shown(name) + " 超过单个文件的上限 " + mib(max_plugin_file) + "，已拒绝");
        bytes += more;
        if (bytes > max_plugin_total) throw SourceError("插件的文件合计超过上限 " + mib(max_plugin_total) + "，已拒绝");
    }
};

void set_modes(const fs::path& path, bool folder) {
    using p = fs::perms;
    const p mode = folder ? p::owner_all | p::group_read | p::group_exec | p::others_read | p::others_exec
                          : p::owner_read | p::owner_write | p::group_read | p::others_read;
    fs::permissions(path, mode, fs::perm_options::replace);
}

void write_bytes(const fs::path& file, const std::string& bytes) {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out << bytes;
    out.flush();
    if (!out) throw SourceError("无法写入 " + shown(file));
    set_modes(file, false);
}

// Copies a file, a folder or a link of a local source into `to`, with the checks of an archive.
void copy_checked(const fs::path& from, const fs::path& to, const std::string& rel, Totals& totals) {
    totals.add_member(rel);
    const auto status = fs::symlink_status(from);
    if (fs::is_symlink(status)) {
#ifdef _WIN32
        throw SourceError(shown(rel) + " 是链接，已拒绝");
#else
        const std::string target = sys::path_text(fs::read_symlink(from));
        check_link(rel, target);
        fs::create_symlink(fs::read_symlink(from), to);
        return;
#endif
    }
    if (fs::is_directory(status)) {
        fs::create_directory(to);
        set_modes(to, true);
        for (const auto& item : fs::directory_iterator(from)) {
            const std::string name = sys::path_text(item.path().filename());
            if (name == "__pycache__" || name == ".git") continue;
            copy_checked(item.path(), to / item.path().filename(), rel + "/" + name, totals);
        }
        return;
    }
    if (!fs::is_regular_file(status))
        throw SourceError(shown(rel) + " 既不是文件也不是文件夹（设备、管道或套接字），已拒绝");
    const auto size = fs::file_size(from);
    totals.add_bytes(rel, size, size);
    fs::copy_file(from, to);
    set_modes(to, false);
}

#if COURSEKIT_ARCHIVES

struct ArchiveFree {
    void operator()(archive* a) const { archive_read_free(a); }
};

void extract_member_data(archive* a, const fs::path& file, const std::string& name, Totals& totals) {
    const sys::FileDescriptor fd(::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644));
    if (fd.get() < 0) throw SourceError("无法写入 " + shown(name) + "（压缩包中有同名的两项？）");
    std::uintmax_t written = 0;
    char buffer[1 << 16];
    for (;;) {
        const la_ssize_t n = archive_read_data(a, buffer, sizeof buffer);
        if (n < 0) throw SourceError("压缩包中的 " + shown(name) + " 无法读取: " + shown(archive_error_string(a)));
        if (n == 0) break;
        written += static_cast<std::uintmax_t>(n);
        // Counted as it comes: the size in the member's header may be anything.
        totals.add_bytes(name, written, static_cast<std::uintmax_t>(n));
        if (sys::write_all(fd.get(), std::string_view(buffer, static_cast<std::size_t>(n))) != 0)
            throw SourceError("无法写入 " + shown(file));
    }
    ::fchmod(fd.get(), 0644);
}

// Unpacks the zip or tar.gz `file` into the folder `into`, refusing what would leave it.
void extract_archive(const fs::path& file, const fs::path& into) {
    std::unique_ptr<archive, ArchiveFree> a(archive_read_new());
    if (!a) throw std::bad_alloc();
    archive_read_support_format_zip(a.get());
    archive_read_support_format_tar(a.get());
    archive_read_support_format_gnutar(a.get());
    archive_read_support_filter_gzip(a.get());
    if (archive_read_open_filename(a.get(), file.c_str(), 1 << 16) != ARCHIVE_OK)
        throw SourceError(shown(file) + " 不是可读的 zip 或 tar.gz 压缩包: " + shown(archive_error_string(a.get())));
    Totals totals;
    archive_entry* e = nullptr;
    for (;;) {
        const int rc = archive_read_next_header(a.get(), &e);
        if (rc == ARCHIVE_EOF) break;
        if (rc < ARCHIVE_WARN) throw SourceError(shown(file) + " 无法读取: " + shown(archive_error_string(a.get())));
        const char* utf8 = archive_entry_pathname_utf8(e);
        const char* raw = archive_entry_pathname(e);
        const std::string name = checked_member_path(utf8 ? utf8 : raw ? raw : "");
        if (name.empty()) continue;
        totals.add_member(name);
        const fs::path target = into / name;
        fs::create_directories(target.parent_path());
        if (const char* hard = archive_entry_hardlink(e)) {
            const std::string linked = checked_member_path(hard);
            if (!fs::is_regular_file(fs::symlink_status(into / linked)))
                throw SourceError(shown(name) + " 是指向 " + shown(linked) +
                                  " 的硬链接，而那不是压缩包中已有的文件，已拒绝");
            const auto size = fs::file_size(into / linked);
            totals.add_bytes(name, size, size);
            fs::copy_file(into / linked, target);
            set_modes(target, false);
            continue;
        }
        switch (archive_entry_filetype(e)) {
            case AE_IFDIR:
                fs::create_directories(target);
                set_modes(target, true);
                break;
            case AE_IFREG: extract_member_data(a.get(), target, name, totals); break;
            case AE_IFLNK: {
                const char* t = archive_entry_symlink_utf8(e);
                if (!t) t = archive_entry_symlink(e);
                const std::string link_target = t ? t : "";
                check_link(name, link_target);
                fs::create_symlink(link_target, target);
                break;
            }
            default: throw SourceError("压缩包中的 " + shown(name) + " 是设备、管道或套接字，已拒绝");
        }
    }
}

#endif

#if COURSEKIT_ARCHIVES && !defined(_WIN32)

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

// The repository's tree at `rev`, by way of `git archive`: its members pass the archive's checks.
void stage_git(const std::string& url, const std::string& rev, const fs::path& work, Staged& staged) {
    if (url.starts_with('-') || rev.starts_with('-') || rev.empty())
        throw SourceError("git 来源 " + shown(url + "@" + rev) + " 的地址或版本以 - 开头或为空，已拒绝");
    const std::vector<std::string> git = {"git", "-c", "protocol.ext.allow=never", "-c", "protocol.fd.allow=never"};
    const fs::path clone = work / "clone";
    auto with = [&](std::vector<std::string> rest) {
        std::vector<std::string> all = git;
        all.insert(all.end(), rest.begin(), rest.end());
        return all;
    };
    if (run_program({"git", "--version"}, nullptr) != 0)
        throw SourceError("没有找到 git 程序，无法从 git 仓库安装；请安装 git，或改用文件、压缩包或 https 地址");
    if (run_program(with({"clone", "--quiet", "--bare", "--", url, clone.string()}), nullptr) != 0)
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

#endif

// Files into an entry: one .py or library is a file entry; one folder at the top is the entry;
// otherwise the whole is a folder entry named `name`.
[[maybe_unused]] std::string settle(const fs::path& tree, const std::string& name, const fs::path& into) {
    std::vector<fs::path> top{fs::directory_iterator(tree), fs::directory_iterator()};
    if (top.size() == 1) {
        const std::string only = sys::path_text(top.front().filename());
        const auto status = fs::symlink_status(top.front());
        if ((fs::is_directory(status)) || (fs::is_regular_file(status) && is_entry_file_name(only))) {
            fs::rename(top.front(), into / top.front().filename());
            return only;
        }
    }
    fs::rename(tree, into / sys::path_from_text(name));
    return name;
}

std::string read_whole(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

void stage_local(const fs::path& given, const std::string& name, Staged& staged, const fs::path& work) {
    // The source itself may be reached through a link; what is inside it may not leave it.
    const fs::path path = fs::canonical(given);
    if (fs::is_directory(fs::status(path))) {
        Totals totals;
        copy_checked(path, staged.folder->path() / sys::path_from_text(name), name, totals);
        staged.entry = name;
        std::string all;
        for (const auto& [file, digest] : digest_entry(staged.folder->path() / sys::path_from_text(name)))
            all += file + '\0' + digest + '\n';
        staged.revision = "sha256:" + sha256_hex(all);
        return;
    }
    if (!fs::is_regular_file(fs::status(path))) throw SourceError(shown(path) + " 既不是文件也不是文件夹");
    const auto size = fs::file_size(path);
    if (is_archive_name(name)) {
        if (size > max_plugin_total) throw SourceError(shown(path) + " 超过上限 " + mib(max_plugin_total) + "，已拒绝");
#if !COURSEKIT_ARCHIVES
        (void)work;
        throw SourceError("这个版本的 coursekit 不能从压缩包安装；请先解开，再从文件或文件夹安装");
#else
        const fs::path tree = work / "unpacked";
        fs::create_directory(tree);
        extract_archive(path, tree);
        staged.entry = settle(tree, archive_stem(name), staged.folder->path());
        staged.revision = "sha256:" + sha256_hex(read_whole(path));
        return;
#endif
    }
    if (!is_entry_file_name(name))
        throw SourceError(
            shown(name) +
            " 不是插件: 应为 .py、.so 或 .dll 文件，含有 plugin.py 或 plugin.so 的文件夹，或 .zip、.tar.gz 压缩包");
    if (size > max_plugin_file)
        throw SourceError(shown(name) + " 超过单个文件的上限 " + mib(max_plugin_file) + "，已拒绝");
    const fs::path target = staged.folder->path() / sys::path_from_text(name);
    fs::copy_file(path, target);
    set_modes(target, false);
    staged.entry = name;
    staged.revision = "sha256:" + sha256_hex(read_whole(target));
}

std::string url_file_name(const std::string& url) {
    std::string path = url.substr(0, url.find_first_of("?#"));
    const auto slash = path.rfind('/');
    std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    return url_unescape(name);
}

void stage_url(const std::string& url, Staged& staged, const fs::path& work,
               std::shared_ptr<const std::string> ca_certificates) {
    const std::string name = url_file_name(url);
    if (name.empty() || name.find('/') != std::string::npos || name.find('\\') != std::string::npos ||
        name.starts_with('.') || (!is_archive_name(name) && !is_entry_file_name(name)))
        throw SourceError("地址 " + shown(url) + " 的文件名应以 .py、.so、.dll、.zip 或 .tar.gz 结尾");
    // A client of its own: no cookie store, so nothing of the account goes along.
    HttpClient client(ClientOptions{.cookie_store = false,
                                    .follow_redirects = true,
                                    .timeout = Timeout(Seconds(30)),
                                    .ca_certificates = std::move(ca_certificates)});
    Response answer;
    try {
        answer = client.perform(url, Headers{{"User-Agent", "coursekit-plugin"}, {"Accept", "*/*"}});
    } catch (const TransferError& e) {
        dev::error(std::string("Fetching a plug-in failed: ") + e.what());
        throw SourceError("无法下载 " + shown(url) + ": " + std::string(e.user_text()) + "（" + shown(e.what()) + "）");
    }
    if (answer.status_code != 200)
        throw SourceError("无法下载 " + shown(url) + ": 服务器回答 " + std::to_string(answer.status_code));
    if (answer.text.size() > max_plugin_total)
        throw SourceError(shown(url) + " 超过上限 " + mib(max_plugin_total) + "，已拒绝");
    const fs::path download = work / "download";
    fs::create_directory(download);
    write_bytes(download / sys::path_from_text(name), answer.text);
    stage_local(download / sys::path_from_text(name), name, staged, work);
}

}  // namespace

StagingFolder::StagingFolder(const fs::path& beside) {
    std::random_device random;
    for (int attempt = 0; attempt < 100; ++attempt) {
        const fs::path p = beside / (".coursekit-staging-" + std::to_string(random()));
        std::error_code ec;
        if (fs::create_directory(p, ec)) {
            path_ = p;
            fs::permissions(path_, fs::perms::owner_all, fs::perm_options::replace);
            return;
        }
    }
    throw SourceError("无法在 " + shown(beside) + " 中建立临时文件夹");
}

StagingFolder::~StagingFolder() {
    std::error_code ignored;
    fs::remove_all(path_, ignored);
}

bool is_entry_file_name(const std::string& name) { return ends_with_any(name, {".py", ".so", ".dll"}); }

bool is_git_source(const std::string& source) {
    const auto at = source.rfind('@');
    if (at == std::string::npos) return false;
    std::string url = source.substr(0, at);
    while (url.ends_with('/')) url.pop_back();
    // A user name in the URL (https://name@host/x.git) comes before the last "@": the URL before
    // it then does not end in .git. A revision may hold "/" (feature/x).
    return url.ends_with(".git");
}

Staged stage_source(const std::string& source, const fs::path& functions,
                    std::shared_ptr<const std::string> ca_certificates) {
    const fs::path beside = fs::absolute(functions).parent_path();
    Staged staged{std::make_unique<StagingFolder>(beside), {}, source, {}};
    const StagingFolder work(beside);
    // Nothing comes over a connection that anyone on the way may change.
    if (source.starts_with("http://") || source.starts_with("git://"))
        throw SourceError("只能从 https 地址安装（" + shown(source) + " 不加密，途中可被改动）");
    if (is_git_source(source)) {
#if !COURSEKIT_ARCHIVES
        throw SourceError("这个版本的 coursekit 不能从 git 仓库安装；请改用文件或 https 地址");
#else
        const auto at = source.rfind('@');
        stage_git(source.substr(0, at), source.substr(at + 1), work.path(), staged);
        return staged;
#endif
    }
    if (source.starts_with("https://")) {
        stage_url(source, staged, work.path(), std::move(ca_certificates));
        return staged;
    }
    if (source.starts_with('-')) throw SourceError("来源 " + shown(source) + " 以 - 开头，已拒绝");
    const fs::path path = sys::path_from_text(source);
    std::error_code ec;
    if (!fs::exists(path, ec))
        throw SourceError("找不到 " + shown(source) + "（应为文件、文件夹、https 地址或 git 仓库@版本）");
    std::string name = sys::path_text(fs::absolute(path).lexically_normal().filename());
    if (name.empty()) name = sys::path_text(fs::absolute(path).lexically_normal().parent_path().filename());
    stage_local(path, name, staged, work.path());
    return staged;
}

}  // namespace coursekit::front
