#include "Seal.h"

#include "system/Files.h"
#include "system/KeeperChannel.h"
#include "system/Trust.h"

#include <sodium.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace coursekit::seal {
namespace fs = std::filesystem;
namespace {

constexpr const char* key_name = "seal.key";
using Key = std::array<unsigned char, crypto_secretbox_KEYBYTES>;

// Wipes the key when it goes out of scope.
struct KeyHolder {
    Key key{};
    ~KeyHolder() { sodium_memzero(key.data(), key.size()); }
};

// A name in a folder that goes away with the object, whatever happened to the file.
class TempName {
public:
    TempName(int folder, std::string name) : folder_(folder), name_(std::move(name)) {}
    TempName(const TempName&) = delete;
    TempName& operator=(const TempName&) = delete;
    ~TempName() { ::unlinkat(folder_, name_.c_str(), 0); }
    const char* c_str() const { return name_.c_str(); }

private:
    int folder_;
    std::string name_;
};

void ensure_sodium() {
    if (sodium_init() < 0) throw SealError("无法初始化加密库 libsodium");
}

// The user reads these messages, so the common causes are named in Chinese.
std::string why(int err) {
    switch (err) {
        case EACCES:
        case EPERM: return "没有权限";
        case EROFS: return "文件系统是只读的";
        case ENOSPC: return "磁盘已满";
        case EDQUOT: return "超出磁盘配额";
        case ENOTDIR: return "路径中有一项不是文件夹";
        case ENOENT: return "不存在";
        default: return std::strerror(err);
    }
}

std::string user_name(uid_t uid) { return sys::user_name(uid).value_or(std::to_string(uid)); }

std::string who(uid_t uid) { return "用户 " + user_name(uid) + "（uid " + std::to_string(uid) + "）"; }

std::string kind(mode_t mode) {
    if (S_ISLNK(mode)) return "符号链接";
    if (S_ISDIR(mode)) return "文件夹";
    if (S_ISFIFO(mode)) return "命名管道";
    if (S_ISSOCK(mode)) return "套接字";
    if (S_ISCHR(mode)) return "字符设备";
    if (S_ISBLK(mode)) return "块设备";
    return "特殊文件";
}

[[noreturn]] void unsafe(const fs::path& key, const std::string& what, const std::string& fix) {
    throw SealKeyError("Cookie 密钥文件 " + key.string() + " 不安全，已拒绝使用: " + what + "；请" + fix);
}

[[noreturn]] void unusable(const fs::path& key, const std::string& what, const std::string& fix) {
    throw SealKeyError("Cookie 密钥文件 " + key.string() + " 无法使用: " + what + "；请" + fix);
}

std::string move_away(const fs::path& key) {
    return "将它移走（mv " + sys::shell_word(key) + " " + sys::shell_word(key.string() + ".old") +
           "），下次保存时会生成新的密钥";
}

// What to do when nothing can be made in `folder`.
std::string write_fix(int err, const fs::path& folder) {
    struct stat st {};
    if ((err == EACCES || err == EPERM) && ::stat(folder.c_str(), &st) == 0 && st.st_uid == ::geteuid())
        return "执行 chmod u+w " + sys::shell_word(folder);
    return "用 XDG_CONFIG_HOME 指定一个您可以写入的文件夹";
}

SealError no_key(const fs::path& key) {
    return SealError("本机没有 Cookie 密钥文件 " + key.string() +
                     "，保存的 Cookie 无法解密（它是在其他用户或机器上加密的）");
}

// As ssh treats a private key: another user's key, or one that others can read, may be known
// to them; a key that others can write may be theirs; a link or a special file may lead anywhere.
void check_key_file(const struct stat& st, const fs::path& key) {
    if (!S_ISREG(st.st_mode)) unsafe(key, "它是" + kind(st.st_mode) + "，不是普通文件", move_away(key));
    if (st.st_uid != ::geteuid()) unsafe(key, "它属于" + who(st.st_uid) + "，不是您的", move_away(key));
    if ((st.st_mode & 077) != 0)
        unsafe(key, "权限为 " + sys::mode_text(st.st_mode) + "，除您以外的用户也可以访问",
               "执行 chmod 600 " + sys::shell_word(key));
    if (st.st_size != static_cast<off_t>(Key{}.size()))
        unusable(key, "长度为 " + std::to_string(st.st_size) + " 字节，应为 32 字节", move_away(key));
}

// Whoever can write a folder on the way to the key can put a key of their own in its place: as
// ssh's secure-path rule, the folders up to the home folder must be the user's or root's alone.
void check_folders(int key_folder, const fs::path& folder, const fs::path& key) {
    const auto walk = sys::walk_folders(key_folder, folder);
    if (walk.unreadable)
        unusable(key, "无法检查文件夹 " + walk.unreadable->first.string() + ": " + why(walk.unreadable->second),
                 "确认您可以进入它");
    if (!walk.distrust) return;
    const sys::Distrust& d = *walk.distrust;
    if (d.why == sys::Distrust::Why::other_owner)
        unsafe(key, "文件夹 " + d.path.string() + " 属于" + who(d.owner) + "，不属于您，也不属于 root",
               "执行 chown " + user_name(::geteuid()) + " " + sys::shell_word(d.path) +
                   "，或用 XDG_CONFIG_HOME 指定属于您的文件夹");
    unsafe(key,
           "文件夹 " + d.path.string() + " 的权限为 " + sys::mode_text(d.mode) +
               "，除所有者以外的用户也可以改写其中的内容",
           "执行 chmod go-w " + sys::shell_word(d.path));
}

// Missing folders on the way are made private too: a umask of 002 would leave them writable by
// the group, and the key would then be refused.
void make_folders(const fs::path& folder, const fs::path& key) {
    std::vector<fs::path> missing;
    for (fs::path f = folder;; f = f.parent_path()) {
        struct stat st {};
        if (::stat(f.c_str(), &st) == 0 || errno != ENOENT) break;  // opening names any other problem
        missing.push_back(f);
        if (f == f.parent_path()) break;
    }
    for (auto f = missing.rbegin(); f != missing.rend(); ++f)
        if (::mkdir(f->c_str(), 0700) != 0 && errno != EEXIST) {
            const int err = errno;
            unusable(key, "无法创建文件夹 " + f->string() + ": " + why(err), write_fix(err, f->parent_path()));
        }
}

// The size was checked on the open file; a short read means it shrank under us.
void read_all(int fd, Key& key, const fs::path& file) {
    std::size_t got = 0;
    while (got < key.size()) {
        const ssize_t n = ::read(fd, key.data() + got, key.size() - got);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) unusable(file, "无法读取: " + why(errno), move_away(file));
        if (n == 0) unusable(file, "读取时文件变短了", "再试一次");
        got += static_cast<std::size_t>(n);
    }
}

// False when there is no key file yet.
bool read_key(int folder, const fs::path& file, Key& key) {
    // O_NONBLOCK: opening a fifo would otherwise wait for a writer.
    sys::FileDescriptor fd(::openat(folder, key_name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    struct stat st {};
    if (fd.get() < 0) {
        const int err = errno;
        if (err == ENOENT) return false;
        // A link (ELOOP) or a socket (ENXIO) is named for what it is.
        if (::fstatat(folder, key_name, &st, AT_SYMLINK_NOFOLLOW) == 0) check_key_file(st, file);
        unusable(file, "无法打开: " + why(err), "确认它属于您且可读（chmod 600 " + sys::shell_word(file) + "）");
    }
    if (::fstat(fd.get(), &st) != 0) unusable(file, "无法检查: " + why(errno), move_away(file));
    check_key_file(st, file);
    read_all(fd.get(), key, file);
    return true;
}

// The key is written whole under a name of its own and only then linked into place, so no one
// ever reads a half-written key; link fails with EEXIST when another program got there first,
// and then its key is the one to use (false).
bool create_key(int folder, const fs::path& folder_name, const fs::path& file, Key& key) {
    std::array<unsigned char, 8> tag{};
    randombytes_buf(tag.data(), tag.size());
    std::array<char, 2 * 8 + 1> hex{};
    sodium_bin2hex(hex.data(), hex.size(), tag.data(), tag.size());
    const std::string temp_name = std::string(".") + key_name + "." + hex.data() + ".tmp";
    sys::FileDescriptor fd(
        ::openat(folder, temp_name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (fd.get() < 0) {
        const int err = errno;
        unusable(file, "无法在文件夹 " + folder_name.string() + " 中创建密钥: " + why(err),
                 write_fix(err, folder_name));
    }
    const TempName temp(folder, temp_name);
    randombytes_buf(key.data(), key.size());
    int err = sys::write_all(fd.get(), std::string_view(reinterpret_cast<const char*>(key.data()), key.size()));
    if (err == 0 && ::fsync(fd.get()) != 0) err = errno;
    if (err == 0 && ::linkat(folder, temp.c_str(), folder, key_name, 0) != 0) {
        if (errno == EEXIST) return false;
        err = errno;
    }
    if (err != 0) unusable(file, "无法写入密钥: " + why(err), write_fix(err, folder_name));
    (void)::fsync(folder);  // the new name survives a crash; the key is usable without it
    return true;
}

void load_key(Key& key, bool create) {
    const fs::path file = key_path();
    const fs::path folder = file.parent_path();
    if (create) make_folders(folder, file);
    sys::FileDescriptor dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir.get() < 0) {
        const int err = errno;
        if (err == ENOENT && !create) throw no_key(file);
        unusable(file, "无法打开文件夹 " + folder.string() + ": " + why(err),
                 "确认它是您可以进入的文件夹，或用 XDG_CONFIG_HOME 指定另一个文件夹");
    }
    check_folders(dir.get(), folder, file);
    if (read_key(dir.get(), file, key)) return;
    if (!create) throw no_key(file);
    if (create_key(dir.get(), folder, file, key)) return;
    if (!read_key(dir.get(), file, key)) unusable(file, "另一个程序刚创建了它，它随即又消失了", "再试一次");
}

// The key of hold_key, wiped when the program ends.
struct HeldKey {
    KeyHolder holder;
    bool held = false;
    std::optional<std::string> refused;  // why hold_key could not hold it: said again at each use
};

HeldKey& held_key() {
    static HeldKey key;
    return key;
}

void use_key(Key& key, bool create) {
    if (held_key().refused) throw SealKeyError(*held_key().refused);
    if (held_key().held) {
        key = held_key().holder.key;
        return;
    }
    load_key(key, create);
}

}  // namespace

void forget_key() {
    sodium_memzero(held_key().holder.key.data(), held_key().holder.key.size());
    held_key().held = false;
    held_key().refused.reset();
}

void hold_key() {
    ensure_sodium();
    KeyHolder k;
    try {
        load_key(k.key, true);
    } catch (const std::exception& e) {
        // whatever kept it from being held: behind the fence no later use can read it either
        held_key().refused = e.what();
        throw;
    }
    held_key().holder.key = k.key;
    held_key().held = true;
}

namespace {

// Behind the fence the key is the keeper's: the run asks, and is told what it would have thrown.
std::string by_keeper(const sys::keeper::Request& request) {
    const auto answer = sys::keeper::ask(request);
    if (answer.ok) return answer.text;
    if (answer.why == sys::keeper::Refusal::seal_key) throw SealKeyError(answer.text);
    throw SealError(answer.text);
}

}  // namespace

fs::path key_path() {
    const char* xdg = std::getenv("XDG_CONFIG_HOME");
    fs::path base;
    if (xdg && *xdg && fs::path(xdg).is_absolute()) {
        base = xdg;
    } else {
        const char* home = std::getenv("HOME");
        if (!home || !*home)
            throw SealKeyError(
                "无法确定 Cookie 密钥文件的位置: 没有设置 HOME，XDG_CONFIG_HOME "
                "也不是绝对路径；请设置其中之一后重新启动本程序");
        base = fs::path(home) / ".config";
    }
    return base / "coursekit" / key_name;
}

std::string seal(std::string_view plain) {
    if (sys::keeper::behind_keeper()) return by_keeper(sys::keeper::Seal{std::string(plain)});
    ensure_sodium();
    KeyHolder k;
    use_key(k.key, true);
    std::vector<unsigned char> box(crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES + plain.size());
    unsigned char* nonce = box.data();
    randombytes_buf(nonce, crypto_secretbox_NONCEBYTES);
    crypto_secretbox_easy(nonce + crypto_secretbox_NONCEBYTES, reinterpret_cast<const unsigned char*>(plain.data()),
                          plain.size(), nonce, k.key.data());
    return encode(prefix, box.data(), box.size());
}

std::string unseal(std::string_view sealed) {
    if (sys::keeper::behind_keeper()) return by_keeper(sys::keeper::Unseal{std::string(sealed)});
    ensure_sodium();
    if (sealed.starts_with(dpapi_prefix))
        throw SealError("保存的 Cookie 是在 Windows 上加密的，只有加密它的 Windows 用户在那台电脑上才能解密");
    if (!sealed.starts_with(prefix)) throw SealError("Cookie 不是加密保存的格式");
    const auto box = decode(sealed.substr(prefix.size()));
    if (!box || box->size() < crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES)
        throw SealError("保存的 Cookie 已损坏，无法解密");
    KeyHolder k;
    use_key(k.key, false);
    const unsigned char* nonce = box->data();
    const std::size_t cipher_len = box->size() - crypto_secretbox_NONCEBYTES;
    std::string plain(cipher_len - crypto_secretbox_MACBYTES, '\0');
    if (crypto_secretbox_open_easy(reinterpret_cast<unsigned char*>(plain.data()), nonce + crypto_secretbox_NONCEBYTES,
                                   cipher_len, nonce, k.key.data()) != 0)
        throw SealError("保存的 Cookie 无法用本机密钥解密（属于其他用户或已损坏）");
    return plain;
}

}  // namespace coursekit::seal
