#include "AtomicFile.h"

#include <coursekit/config.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <cstring>
#include <string>

namespace coursekit {
namespace fs = std::filesystem;
namespace {

std::string sys_error(int err) { return std::strerror(err); }

class TempFile {
public:
    explicit TempFile(const fs::path& target) : path_(target.string() + ".tmp-XXXXXX") {
        fd_ = ::mkstemp(path_.data());
        if (fd_ < 0) throw ConfigError("无法写入 " + target.string() + ": 不能创建临时文件 (" + sys_error(errno) + ")");
    }
    TempFile(const TempFile&) = delete;
    TempFile& operator=(const TempFile&) = delete;
    ~TempFile() {
        if (fd_ >= 0) ::close(fd_);
        if (!committed_) ::unlink(path_.c_str());
    }
    int fd() const { return fd_; }
    const std::string& path() const { return path_; }
    int close() {
        const int rc = ::close(fd_);
        fd_ = -1;
        return rc;
    }
    void committed() { committed_ = true; }

private:
    std::string path_;
    int fd_ = -1;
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

mode_t mode_for(const fs::path& target) {
    struct stat st {};
    if (::stat(target.c_str(), &st) == 0) return st.st_mode & 07777;
    const mode_t mask = ::umask(0);
    ::umask(mask);
    return 0666 & ~mask;
}

void write_all(int fd, std::string_view bytes, const fs::path& target) {
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) throw ConfigError("无法写入 " + target.string() + ": " + sys_error(errno));
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
}

void sync_folder(const fs::path& folder) {
    const int dir = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY);
    if (dir < 0) return;
    ::fsync(dir);
    ::close(dir);
}

}  // namespace

void replace_file(const fs::path& link, std::string_view text) {
    // A linked file (a dotfiles checkout, say) is replaced where it lives, and the link stays.
    const fs::path path = file_behind(link);
    TempFile tmp(path);
    if (::fchmod(tmp.fd(), mode_for(path)) != 0)
        throw ConfigError("无法写入 " + path.string() + ": " + sys_error(errno));
    write_all(tmp.fd(), text, path);
    if (::fsync(tmp.fd()) != 0) throw ConfigError("无法写入 " + path.string() + ": " + sys_error(errno));
    if (tmp.close() != 0) throw ConfigError("无法写入 " + path.string() + ": " + sys_error(errno));
    if (::rename(tmp.path().c_str(), path.c_str()) != 0)
        throw ConfigError("无法写入 " + path.string() + ": " + sys_error(errno));
    tmp.committed();
    sync_folder(path.parent_path());
}

}  // namespace coursekit
