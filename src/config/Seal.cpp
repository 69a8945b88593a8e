#include <coursekit/seal.h>

#include <sodium.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace coursekit::seal {
namespace fs = std::filesystem;
namespace {

using Key = std::array<unsigned char, crypto_secretbox_KEYBYTES>;

// Wipes the key when it goes out of scope.
struct KeyHolder {
    Key key{};
    ~KeyHolder() { sodium_memzero(key.data(), key.size()); }
};

class Fd {
public:
    explicit Fd(int fd) : fd_(fd) {}
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd() {
        if (fd_ >= 0) ::close(fd_);
    }
    int get() const { return fd_; }

private:
    int fd_;
};

void ensure_sodium() {
    if (sodium_init() < 0) throw SealError("无法初始化加密库 libsodium");
}

std::string key_error(const fs::path& p, const std::string& why) {
    return "Cookie 密钥文件 " + p.string() + " 不可用: " + why;
}

void make_private_folder(const fs::path& folder) {
    std::error_code ec;
    fs::create_directories(folder.parent_path(), ec);
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST)
        throw SealError(key_error(folder, std::strerror(errno)));
}

bool read_key(const fs::path& p, Key& key) {
    Fd fd(::open(p.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
    if (fd.get() < 0) {
        if (errno == ENOENT) return false;
        throw SealError(key_error(p, std::strerror(errno)));
    }
    std::size_t got = 0;
    while (got < key.size()) {
        const ssize_t n = ::read(fd.get(), key.data() + got, key.size() - got);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        got += static_cast<std::size_t>(n);
    }
    unsigned char extra;
    if (got != key.size() || ::read(fd.get(), &extra, 1) != 0)
        throw SealError(key_error(p, "长度不是 32 字节"));
    return true;
}

bool create_key(const fs::path& p, Key& key) {
    make_private_folder(p.parent_path());
    Fd fd(::open(p.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (fd.get() < 0) {
        if (errno == EEXIST) return false;  // another process made it first
        throw SealError(key_error(p, std::strerror(errno)));
    }
    randombytes_buf(key.data(), key.size());
    if (::write(fd.get(), key.data(), key.size()) != static_cast<ssize_t>(key.size()) || ::fsync(fd.get()) != 0) {
        const std::string why = std::strerror(errno);
        ::unlink(p.c_str());
        throw SealError(key_error(p, why));
    }
    return true;
}

void load_key(Key& key, bool create) {
    const auto p = key_path();
    if (read_key(p, key)) return;
    if (!create) throw SealError(key_error(p, "文件不存在"));
    if (!create_key(p, key) && !read_key(p, key)) throw SealError(key_error(p, "无法读取"));
}

}  // namespace

bool is_sealed(std::string_view value) { return value.starts_with(prefix); }

fs::path key_path() {
    const char* xdg = std::getenv("XDG_CONFIG_HOME");
    fs::path base;
    if (xdg && *xdg && fs::path(xdg).is_absolute()) {
        base = xdg;
    } else {
        const char* home = std::getenv("HOME");
        if (!home || !*home) throw SealError("无法确定 Cookie 密钥文件的位置: 未设置 HOME");
        base = fs::path(home) / ".config";
    }
    return base / "coursekit" / "seal.key";
}

std::string seal(std::string_view plain) {
    ensure_sodium();
    KeyHolder k;
    load_key(k.key, true);
    std::vector<unsigned char> box(crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES + plain.size());
    unsigned char* nonce = box.data();
    randombytes_buf(nonce, crypto_secretbox_NONCEBYTES);
    crypto_secretbox_easy(nonce + crypto_secretbox_NONCEBYTES, reinterpret_cast<const unsigned char*>(plain.data()),
                          plain.size(), nonce, k.key.data());
    std::string b64(sodium_base64_encoded_len(box.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(b64.data(), b64.size(), box.data(), box.size(), sodium_base64_VARIANT_ORIGINAL);
    b64.resize(std::strlen(b64.c_str()));
    return std::string(prefix) + b64;
}

std::string unseal(std::string_view sealed) {
    ensure_sodium();
    if (!is_sealed(sealed)) throw SealError("Cookie 不是加密保存的格式");
    const std::string_view b64 = sealed.substr(prefix.size());
    if (b64.empty()) throw SealError("保存的 Cookie 已损坏，无法解密");
    std::vector<unsigned char> box(b64.size());
    std::size_t len = 0;
    if (sodium_base642bin(box.data(), box.size(), b64.data(), b64.size(), nullptr, &len, nullptr,
                          sodium_base64_VARIANT_ORIGINAL) != 0 ||
        len < crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES)
        throw SealError("保存的 Cookie 已损坏，无法解密");
    KeyHolder k;
    load_key(k.key, false);
    const unsigned char* nonce = box.data();
    const std::size_t cipher_len = len - crypto_secretbox_NONCEBYTES;
    std::string plain(cipher_len - crypto_secretbox_MACBYTES, '\0');
    if (crypto_secretbox_open_easy(reinterpret_cast<unsigned char*>(plain.data()), nonce + crypto_secretbox_NONCEBYTES,
                                   cipher_len, nonce, k.key.data()) != 0)
        throw SealError("保存的 Cookie 无法用本机密钥解密（属于其他用户或已损坏）");
    return plain;
}

}  // namespace coursekit::seal
