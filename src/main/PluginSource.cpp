#include "PluginSource.h"

#include "PluginLock.h"
#include "PluginSourceOs.h"
#include "net/HttpClient.h"
#include "net/UrlText.h"

#include <coursekit/console.h>
#include <coursekit/log.h>

#include "system/PathText.h"  // after log.h: windows.h defines ERROR, a level's name there

#include <archive.h>
#include <archive_entry.h>

#ifndef _WIN32
#include "system/Files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <cstring>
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

std::string archive_stem(const std::string& name) {
    for (const char* s : {".tar.gz", ".tgz", ".zip"})
        if (name.ends_with(s)) return name.substr(0, name.size() - std::string_view(s).size());
    return name;
}

// A member's path as it may be written: relative, without "..", without an empty name.
std::string checked_member_path(std::string path) {
    while (path.starts_with("./")) path.erase(0, 2);
    while (path.ends_with('/')) path.pop_back();
    if (path.empty()) return path;
    if (path.starts_with('/') || path.find('\\') != std::string::npos || (path.size() > 1 && path[1] == ':'))
        throw SourceError("压缩包中的 " + shown(path) + " 是绝对路径，会写到插件文件夹之外，已拒绝");
    for (const auto& part : sys::path_from_text(path))
        if (part == "..") throw SourceError("压缩包中的 " + shown(path) + " 含有 ..，会写到插件文件夹之外，已拒绝");
    return path;
}

// A link may point only down into its own folder: without "..", nothing can lead out of it.
void check_link(const std::string& member, const std::string& target) {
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

// Copies the regular file `from` of a local source to the new file `to`, and counts its bytes.
// What is copied is what was checked: the file is opened without following a link and checked by
// its descriptor, so a link or another file put in its place meanwhile is not read.
void copy_regular(const fs::path& from, const fs::path& to, const std::string& rel, Totals& totals) {
#ifdef _WIN32
    const auto size = fs::file_size(from);
    totals.add_bytes(rel, size, size);
    fs::copy_file(from, to);
#else
    const sys::FileDescriptor in(::open(from.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    struct stat st {};
    if (in.get() < 0 || ::fstat(in.get(), &st) != 0)
        throw SourceError("无法读取 " + shown(rel) + ": " + std::strerror(errno));
    if (!S_ISREG(st.st_mode)) throw SourceError(shown(rel) + " 在复制时已不是文件，已拒绝");
    const auto size = static_cast<std::uintmax_t>(st.st_size);
    totals.add_bytes(rel, size, size);
    const sys::FileDescriptor out(::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644));
    if (out.get() < 0) throw SourceError("无法写入 " + shown(to) + ": " + std::strerror(errno));
    std::uintmax_t copied = 0;
    char buffer[1 << 16];
    for (;;) {
        const ssize_t n = ::read(in.get(), buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) throw SourceError("无法读取 " + shown(rel) + ": " + std::strerror(errno));
        if (n == 0) break;
        copied += static_cast<std::uintmax_t>(n);
        // A file that grows while it is copied is bounded all the same.
        if (copied > size) totals.add_bytes(rel, copied, static_cast<std::uintmax_t>(n));
        if (sys::write_all(out.get(), std::string_view(buffer, static_cast<std::size_t>(n))) != 0)
            throw SourceError("无法写入 " + shown(to));
    }
#endif
    set_modes(to, false);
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
    copy_regular(from, to, rel, totals);
}

struct ArchiveFree {
    void operator()(archive* a) const { archive_read_free(a); }
};

void extract_member_data(archive* a, const fs::path& file, const std::string& name, Totals& totals) {
    std::uintmax_t written = 0;
    std::vector<char> buffer(1 << 16);
    detail::write_new_file(file, name, [&] {
        const la_ssize_t n = archive_read_data(a, buffer.data(), buffer.size());
        if (n < 0) throw SourceError("压缩包中的 " + shown(name) + " 无法读取: " + shown(archive_error_string(a)));
        written += static_cast<std::uintmax_t>(n);
        // Counted as it comes: the size in the member's header may be anything.
        totals.add_bytes(name, written, static_cast<std::uintmax_t>(n));
        return std::string_view(buffer.data(), static_cast<std::size_t>(n));
    });
    set_modes(file, false);
}

}  // namespace

namespace detail {

void extract_archive(const fs::path& file, const fs::path& into) {
    std::unique_ptr<archive, ArchiveFree> a(archive_read_new());
    if (!a) throw std::bad_alloc();
    archive_read_support_format_zip(a.get());
    archive_read_support_format_tar(a.get());
    archive_read_support_format_gnutar(a.get());
    archive_read_support_filter_gzip(a.get());
    if (open_archive_file(a.get(), file) != ARCHIVE_OK)
        throw SourceError(shown(file) + " 不是可读的 zip 或 tar.gz 压缩包: " + shown(archive_error_string(a.get())));
    Totals totals;
    archive_entry* e = nullptr;
    for (;;) {
        const int rc = archive_read_next_header(a.get(), &e);
        if (rc == ARCHIVE_EOF) break;
        if (rc < ARCHIVE_WARN) throw SourceError(shown(file) + " 无法读取: " + shown(archive_error_string(a.get())));
        const std::string name = checked_member_path(entry_name(e, EntryName::path));
        if (name.empty()) continue;
        check_member_path(name);
        totals.add_member(name);
        const fs::path target = into / sys::path_from_text(name);
        fs::create_directories(target.parent_path());
        if (const std::string hard = entry_name(e, EntryName::hardlink); !hard.empty()) {
            const std::string linked = checked_member_path(hard);
            check_member_path(linked);
            const fs::path original = into / sys::path_from_text(linked);
            if (!fs::is_regular_file(fs::symlink_status(original)))
                throw SourceError(shown(name) + " 是指向 " + shown(linked) +
                                  " 的硬链接，而那不是压缩包中已有的文件，已拒绝");
            const auto size = fs::file_size(original);
            totals.add_bytes(name, size, size);
            fs::copy_file(original, target);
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
                const std::string link_target = entry_name(e, EntryName::symlink);
                check_link(name, link_target);
                make_link(target, link_target, name);
                break;
            }
            default: throw SourceError("压缩包中的 " + shown(name) + " 是设备、管道或套接字，已拒绝");
        }
    }
}

}  // namespace detail

namespace {

// Files into an entry: one .py or library is a file entry; one folder at the top is the entry;
// otherwise the whole is a folder entry named `name`.
std::string settle(const fs::path& tree, const std::string& name, const fs::path& into) {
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
        const fs::path tree = work / "unpacked";
        fs::create_directory(tree);
        detail::extract_archive(path, tree);
        staged.entry = settle(tree, archive_stem(name), staged.folder->path());
        staged.revision = "sha256:" + sha256_hex(read_whole(path));
        return;
    }
    if (!is_entry_file_name(name))
        throw SourceError(
            shown(name) +
            " 不是插件: 应为 .py、.so 或 .dll 文件，含有 plugin.py 或 plugin.so 的文件夹，或 .zip、.tar.gz 压缩包");
    if (size > max_plugin_file)
        throw SourceError(shown(name) + " 超过单个文件的上限 " + mib(max_plugin_file) + "，已拒绝");
    const fs::path target = staged.folder->path() / sys::path_from_text(name);
    Totals totals;
    copy_regular(path, target, name, totals);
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
               std::shared_ptr<const std::string> ca_certificates, const WaitReporter* waits) {
    const std::string name = url_file_name(url);
    if (name.empty() || name.find('/') != std::string::npos || name.find('\\') != std::string::npos ||
        name.starts_with('.') || (!is_archive_name(name) && !is_entry_file_name(name)))
        throw SourceError("地址 " + shown(url) + " 的文件名应以 .py、.so、.dll、.zip 或 .tar.gz 结尾");
    // A client of its own: no cookie store, so nothing of the account goes along.
    HttpClient client(ClientOptions{.cookie_store = false,
                                    .follow_redirects = true,
                                    .timeout = Timeout(Seconds(30)),
                                    .ca_certificates = std::move(ca_certificates),
                                    .waits = waits});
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

bool has_user_part(const std::string& url) {
    const auto scheme = url.find("://");
    if (scheme == std::string::npos) return false;
    const auto authority = url.substr(scheme + 3, url.find_first_of("/?#", scheme + 3) - (scheme + 3));
    return authority.find('@') != std::string::npos;
}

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
                    std::shared_ptr<const std::string> ca_certificates, const WaitReporter* waits) {
    const fs::path beside = fs::absolute(functions).parent_path();
    Staged staged{std::make_unique<StagingFolder>(beside), {}, source, {}};
    const StagingFolder work(beside);
    if (has_user_part(source))
        throw SourceError(
            "地址 " + shown(url_for_log(source)) +
            " 中含有用户名或密码，它们会显示出来并以明文写入 plugins.lock，未安装；请改用不需要登录的地址");
    // Nothing comes over a connection that anyone on the way may change.
    if (source.starts_with("http://") || source.starts_with("git://"))
        throw SourceError("只能从 https 地址安装（" + shown(source) + " 不加密，途中可被改动）");
    if (is_git_source(source)) {
        const auto at = source.rfind('@');
        detail::stage_git(source.substr(0, at), source.substr(at + 1), work.path(), staged);
        return staged;
    }
    if (source.starts_with("https://")) {
        stage_url(source, staged, work.path(), std::move(ca_certificates), waits);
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
