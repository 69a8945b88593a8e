#include "TrustedFile.h"

#include "config/AtomicFile.h"
#include "system/Files.h"
#include "system/PathText.h"
#include "system/Trust.h"

#include <coursekit/config.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>

namespace coursekit {
namespace {

[[noreturn]] void distrusted(const std::string& what, const std::filesystem::path& file, const sys::Distrust& d) {
    const std::string head = what + " " + file.string() + " 不可信，已拒绝使用: ";
    const std::string thing = d.folder ? "文件夹 " + d.path.string() + " " : std::string("它");
    if (d.why == sys::Distrust::Why::other_owner)
        throw ConfigError(
            head + thing + "属于" + sys::user_text(d.owner) +
            "，不属于您，也不属于 root，对方可借此改变密码和 Cookie 的去向；请确认内容可信后以管理员身份执行 chown " +
            sys::my_name() + " " + sys::shell_word(d.path));
    throw ConfigError(head + thing + "的权限为 " + sys::mode_text(d.mode) + "，同组或其他用户也可以改写" +
                      (d.folder ? "其中的内容" : "它") + "，他们可借此改变密码和 Cookie 的去向；请执行 chmod go-w " +
                      sys::shell_word(d.path));
}

std::string why_unreadable(int err) {
    // A folder on the way turned into a link between resolving the path and opening it.
    if (err == ELOOP || err == ENOTDIR) return "打开时路径中的一项被换成了链接，请再试一次";
    return std::strerror(err);
}

}  // namespace

// The checks are made on the descriptors that the bytes are then read from, so a name changed
// meanwhile changes nothing.
std::optional<std::string> read_trusted(const std::filesystem::path& file, const std::string& what,
                                        const AfterTrustCheck& after_check) {
    const std::string name = sys::path_text(file);
    auto r = sys::open_resolved(file);
    if (r.error == ENOENT) return std::nullopt;
    if (r.error != 0) throw ConfigError("无法读取 " + name + ": " + why_unreadable(r.error));
    struct stat st {};
    if (::fstat(r.file.get(), &st) != 0) throw ConfigError("无法读取 " + name + ": " + std::strerror(errno));
    if (const auto d = sys::distrust_of(st, r.real)) distrusted(what, file, *d);
    const auto walk = sys::walk_folders(r.folder.get(), r.real.parent_path());
    if (walk.distrust) distrusted(what, file, *walk.distrust);
    if (after_check) after_check(file);
    return read_settings_file(r.file.get(), name);
}

}  // namespace coursekit
