#include "AtomicFile.h"

#include "Yaml.h"
#include "system/Files.h"

#include <coursekit/config.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>

namespace coursekit {
namespace fs = std::filesystem;
namespace {

std::string sys_error(int err) { return std::strerror(err); }

// A temporary file beside `target`, removed again unless it was renamed into place.
class TempFile {
public:
    explicit TempFile(const fs::path& target) : path_(target.string() + ".tmp-XXXXXX") {
        fd_.reset(::mkstemp(path_.data()));
        if (fd_.get() < 0)
            throw ConfigError("无法写入 " + target.string() + ": 不能创建临时文件 (" + sys_error(errno) + ")");
    }
    TempFile(const TempFile&) = delete;
    TempFile& operator=(const TempFile&) = delete;
    ~TempFile() {
        fd_.reset();
        if (!committed_) ::unlink(path_.c_str());
    }
    int fd() const { return fd_.get(); }
    const std::string& path() const { return path_; }
    int close() { return fd_.close(); }
    void committed() { committed_ = true; }

private:
    std::string path_;
    sys::FileDescriptor fd_;
    bool committed_ = false;
};

// The file that `link` names after every symbolic link is followed; `link` itself when it is
// none or the file does not exist yet.
fs::path file_behind(const fs::path& link) {
    std::error_code ec;
    if (!fs::is_symlink(fs::symlink_status(link, ec))) return link;
    const fs::path target = fs::weakly_canonical(link, ec);
    if (ec) throw ConfigError("无法写入 " + link.string() + ": 无法解析它所链接的文件 (" + ec.message() + ")");
    return target;
}

// `name` is `prefix` and the six letters or digits that mkstemp puts in place of XXXXXX.
bool temp_name(std::string_view name, std::string_view prefix) {
    if (name.size() != prefix.size() + 6 || !name.starts_with(prefix)) return false;
    return std::all_of(name.begin() + static_cast<std::ptrdiff_t>(prefix.size()), name.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    });
}

std::chrono::system_clock::time_point written_at(const struct stat& st) {
    return std::chrono::system_clock::time_point(std::chrono::duration_cast<std::chrono::system_clock::duration>(
        std::chrono::seconds(st.st_mtim.tv_sec) + std::chrono::nanoseconds(st.st_mtim.tv_nsec)));
}

mode_t mode_for(const fs::path& target) {
    struct stat st {};
    if (::stat(target.c_str(), &st) == 0) return st.st_mode & 07777;
    const mode_t mask = ::umask(0);
    ::umask(mask);
    return 0666 & ~mask;
}

void sync_folder(const fs::path& folder) {
    const sys::FileDescriptor dir(::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir.get() >= 0) ::fsync(dir.get());
}

}  // namespace

// Opens without blocking (a FIFO would wait for a writer) and follows links: a settings file
// kept elsewhere and linked here is the user's choice.
std::string read_settings_file(const fs::path& path) {
    const std::string name = path.string();
    const int raw = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (raw < 0 && errno == ENOENT) {
        std::error_code ec;
        const fs::path folder = fs::absolute(path, ec).parent_path();
        throw MissingSettingsFile("找不到 " + path.filename().string() + "（在 " + folder.string() + " 中查找）");
    }
    if (raw < 0) throw ConfigError("无法读取 " + name + ": " + sys_error(errno));
    const sys::FileDescriptor fd(raw);
    return read_settings_file(fd.get(), name);
}

std::string read_settings_file(int fd, const std::string& name) {
    struct stat st {};
    if (::fstat(fd, &st) != 0) throw ConfigError("无法读取 " + name + ": " + sys_error(errno));
    if (S_ISDIR(st.st_mode)) throw ConfigError("无法读取 " + name + ": 这是一个文件夹，不是文件");
    if (!S_ISREG(st.st_mode)) throw ConfigError("无法读取 " + name + ": 不是普通文件（设备、管道或套接字），拒绝读取");
    const auto too_large = [&] {
        return ConfigError("无法读取 " + name + ": 文件大于 " + std::to_string(max_settings_file >> 10) +
                           " KiB，不像是设置文件，拒绝读取");
    };
    if (static_cast<std::uintmax_t>(st.st_size) > max_settings_file) throw too_large();
    std::string bytes =
        read_bounded(static_cast<std::size_t>(st.st_size), max_settings_file, [&](char* into, std::size_t room) {
            for (;;) {  // the file may grow while it is read
                const ssize_t n = ::read(fd, into, room);
                if (n >= 0) return static_cast<std::size_t>(n);
                if (errno != EINTR) throw ConfigError("无法读取 " + name + ": " + sys_error(errno));
            }
        });
    if (bytes.size() > max_settings_file) throw too_large();
    return bytes;
}

void replace_file(const fs::path& link, std::string_view text) {
    // A linked file (a dotfiles checkout, say) is replaced where it lives, and the link stays.
    const fs::path path = file_behind(link);
    TempFile tmp(path);
    if (::fchmod(tmp.fd(), mode_for(path)) != 0)
        throw ConfigError("无法写入 " + path.string() + ": " + sys_error(errno));
    if (const int err = sys::write_all(tmp.fd(), text))
        throw ConfigError("无法写入 " + path.string() + ": " + sys_error(err));
    if (::fsync(tmp.fd()) != 0) throw ConfigError("无法写入 " + path.string() + ": " + sys_error(errno));
    if (tmp.close() != 0) throw ConfigError("无法写入 " + path.string() + ": " + sys_error(errno));
    if (::rename(tmp.path().c_str(), path.c_str()) != 0)
        throw ConfigError("无法写入 " + path.string() + ": " + sys_error(errno));
    tmp.committed();
    sync_folder(path.parent_path());
}

std::vector<fs::path> remove_save_leftovers(const fs::path& link, std::chrono::system_clock::time_point started) {
    std::vector<fs::path> removed;
    fs::path target;
    try {
        target = file_behind(link);
    } catch (const ConfigError&) {
        return removed;  // the save names it
    }
    const std::string prefix = target.filename().string() + ".tmp-";
    std::error_code ec;
    for (fs::directory_iterator it(target.parent_path(), ec), end; !ec && it != end; it.increment(ec)) {
        const fs::path& p = it->path();
        struct stat st {};
        if (!temp_name(p.filename().string(), prefix) || ::lstat(p.c_str(), &st) != 0) continue;
        if (!S_ISREG(st.st_mode) || st.st_uid != ::geteuid() || written_at(st) >= started) continue;
        if (::unlink(p.c_str()) == 0) removed.push_back(p);
    }
    return removed;
}

}  // namespace coursekit
