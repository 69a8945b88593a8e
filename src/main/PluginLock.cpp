#include "PluginLock.h"

#include "PluginDescriptor.h"
#include "system/PathText.h"
#ifndef _WIN32
#include "system/Files.h"

#include <fcntl.h>
#endif

#include <coursekit/console.h>

#include <nettle/sha2.h>
#include <nlohmann/json.hpp>

#include <array>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <system_error>

namespace coursekit::front {
namespace {
namespace fs = std::filesystem;
using nlohmann::json;

constexpr int lock_version = 1;
constexpr std::uintmax_t max_lock_size = 4u << 20;

std::string hex(const std::uint8_t* bytes, std::size_t n) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string out;
    for (std::size_t i = 0; i < n; ++i) {
        out += digits[bytes[i] >> 4];
        out += digits[bytes[i] & 15];
    }
    return out;
}

class Sha256 {
public:
    Sha256() { sha256_init(&ctx_); }
    void add(const char* data, std::size_t n) { sha256_update(&ctx_, n, reinterpret_cast<const std::uint8_t*>(data)); }
    std::string hex_digest() {
        std::array<std::uint8_t, SHA256_DIGEST_SIZE> d{};
        sha256_digest(&ctx_, d.size(), d.data());
        return hex(d.data(), d.size());
    }

private:
    sha256_ctx ctx_{};
};

std::string file_digest(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) throw std::runtime_error("无法读取 " + sys::path_text(file));
    Sha256 sha;
    std::array<char, 1 << 16> buffer{};
    while (in) {
        in.read(buffer.data(), buffer.size());
        sha.add(buffer.data(), static_cast<std::size_t>(in.gcount()));
    }
    if (in.bad()) throw std::runtime_error("无法读取 " + sys::path_text(file));
    return sha.hex_digest();
}

std::string link_digest(const fs::path& link) { return "link:" + sys::path_text(fs::read_symlink(link)); }

// Where the fence lets nothing write; none on Windows, which has no fence.
std::optional<fs::path> guard_folder() {
#ifdef _WIN32
    return std::nullopt;
#else
    const char* xdg = std::getenv("XDG_CONFIG_HOME");
    if (xdg && *xdg && fs::path(xdg).is_absolute()) return fs::path(xdg) / "coursekit" / "pins";
    const char* home = std::getenv("HOME");
    if (home && *home) return fs::path(home) / ".config" / "coursekit" / "pins";
    return std::nullopt;
#endif
}

std::optional<fs::path> guard_file(const fs::path& functions) {
    const auto folder = guard_folder();
    if (!folder) return std::nullopt;
    std::error_code ec;
    const fs::path absolute = fs::weakly_canonical(fs::absolute(functions, ec), ec);
    return *folder / (sha256_hex(sys::path_text(absolute)) + ".lock");
}

Lock parse_lock(const std::string& text, const fs::path& file) {
    const std::string where = sys::path_text(file);
    try {
        const json doc = json::parse(text);
        if (doc.at("version").get<int>() != lock_version)
            throw std::runtime_error("版本 " + doc.at("version").dump() + " 不是本程序所写的 " +
                                     std::to_string(lock_version));
        Lock lock;
        for (const auto& [name, e] : doc.at("entries").items()) {
            // The copy in functions/ may have been written by anyone who could write there.
            if (!is_entry_name(name))
                throw std::runtime_error("插件名 " + printable_inline(name) + " 不是 functions 中的名称");
            LockedEntry entry{e.at("source").get<std::string>(), e.at("revision").get<std::string>(), {}};
            for (const auto& [path, digest] : e.at("files").items()) entry.files[path] = digest.get<std::string>();
            lock.entries[name] = std::move(entry);
        }
        return lock;
    } catch (const json::exception& e) {
        throw std::runtime_error(where + " 无法读取: " + e.what());
    } catch (const std::runtime_error& e) {
        throw std::runtime_error(where + " 无法读取: " + e.what());
    }
}

std::optional<Lock> read_lock_file(const fs::path& file) {
    std::error_code ec;
    if (!fs::exists(fs::symlink_status(file, ec))) return std::nullopt;
    if (!fs::is_regular_file(file, ec) || fs::file_size(file, ec) > max_lock_size)
        throw std::runtime_error(sys::path_text(file) + " 不是插件锁文件");
    std::ifstream in(file, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    if (!in) throw std::runtime_error("无法读取 " + sys::path_text(file));
    return parse_lock(text.str(), file);
}

// Folders made on the way are the user's alone, as the seal key's are: a umask of 002 would
// leave them writable by the group, and the seal would refuse its own folder then.
void make_private_folders(const fs::path& folder) {
    std::error_code ec;
    if (folder.empty() || fs::exists(folder, ec)) return;
    make_private_folders(folder.parent_path());
    if (fs::create_directory(folder, ec)) fs::permissions(folder, fs::perms::owner_all, fs::perm_options::replace, ec);
}

void write_whole(const fs::path& file, const std::string& text, bool private_folders) {
    if (private_folders) make_private_folders(file.parent_path());
    fs::create_directories(file.parent_path());
    const fs::path temporary = file.parent_path() / (file.filename().string() + ".new");
#ifdef _WIN32
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        out << text;
        out.flush();
        if (!out) throw std::runtime_error("无法写入 " + sys::path_text(temporary));
    }
#else
    // A plug-in may write functions/: whatever stands at the temporary name (a link to a file of
    // the user's, say) is taken away, not written through, and the file is made anew.
    std::error_code ec;
    fs::remove(temporary, ec);
    sys::FileDescriptor out(::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644));
    if (out.get() < 0 || sys::write_all(out.get(), text) != 0 || out.close() != 0)
        throw std::runtime_error("无法写入 " + sys::path_text(temporary));
#endif
    fs::permissions(temporary,
                    fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read);
    fs::rename(temporary, file);
}

std::string lock_text(const Lock& lock) {
    json entries = json::object();
    for (const auto& [name, e] : lock.entries)
        entries[name] = {{"source", e.source}, {"revision", e.revision}, {"files", e.files}};
    return json{{"version", lock_version}, {"entries", entries}}.dump(2) + "\n";
}

void digest_folder(const fs::path& root, const fs::path& folder, FileDigests& out) {
    std::vector<fs::directory_entry> items{fs::directory_iterator(folder), fs::directory_iterator()};
    for (const auto& item : items) {
        const std::string rel = sys::path_text(item.path().lexically_relative(root).generic_string());
        if (item.is_symlink()) {
            out[rel] = link_digest(item.path());
        } else if (item.is_directory()) {
            if (item.path().filename() != "__pycache__") digest_folder(root, item.path(), out);
        } else {
            out[rel] = file_digest(item.path());
        }
    }
}

}  // namespace

bool is_entry_name(const std::string& name) {
    const fs::path path = sys::path_from_text(name);
    if (name.empty() || name == "." || name == ".." || name == lock_file_name || name.find('/') != std::string::npos)
        return false;
    return !path.has_root_name() && !path.has_root_directory() && std::next(path.begin()) == path.end();
}

std::string sha256_hex(const std::string& bytes) {
    Sha256 sha;
    sha.add(bytes.data(), bytes.size());
    return sha.hex_digest();
}

Lock read_lock(const fs::path& functions) {
    if (const auto guard = guard_file(functions))
        if (auto lock = read_lock_file(*guard)) return *lock;
    return read_lock_file(functions / lock_file_name).value_or(Lock{});
}

void write_lock(const fs::path& functions, const Lock& lock) {
    const std::string text = lock_text(lock);
    // The guard first: a lock in functions/ that is newer than its guard would be overruled.
    if (const auto guard = guard_file(functions)) write_whole(*guard, text, true);
    write_whole(functions / lock_file_name, text, false);
}

FileDigests digest_entry(const fs::path& path) {
    FileDigests out;
    const auto status = fs::symlink_status(path);
    if (fs::is_symlink(status))
        out[sys::path_text(path.filename())] = link_digest(path);
    else if (fs::is_directory(status))
        digest_folder(path, path, out);
    else
        out[sys::path_text(path.filename())] = file_digest(path);
    return out;
}

PinCheck check_pin(const Lock& lock, const fs::path& functions, const std::string& entry) {
    PinCheck check;
    const auto locked = lock.entries.find(entry);
    if (locked == lock.entries.end()) return check;
    FileDigests now;
    std::error_code ec;
    if (fs::exists(fs::symlink_status(functions / sys::path_from_text(entry), ec))) {
        try {
            now = digest_entry(functions / sys::path_from_text(entry));
        } catch (const std::exception&) {
            check.state = PinCheck::State::changed;
            check.changed.push_back(entry);
            return check;
        }
    }
    for (const auto& [path, digest] : locked->second.files) {
        const auto found = now.find(path);
        if (found == now.end())
            check.missing.push_back(path);
        else if (found->second != digest)
            check.changed.push_back(path);
    }
    for (const auto& [path, digest] : now)
        if (!locked->second.files.contains(path)) check.added.push_back(path);
    const bool same = check.changed.empty() && check.added.empty() && check.missing.empty();
    check.state = same ? PinCheck::State::matches : PinCheck::State::changed;
    return check;
}

std::string changed_text(const std::string& entry, const PinCheck& check) {
    std::string what;
    const auto part = [&](const char* verb, const std::vector<std::string>& paths) {
        if (paths.empty()) return;
        std::string names;
        for (const auto& p : paths) names += (names.empty() ? "" : "、") + printable_inline(p);
        what += (what.empty() ? "" : "，") + std::string(verb) + " " + names;
    };
    part("改动了", check.changed);
    part("多出了", check.added);
    part("缺少", check.missing);
    return "文件与安装时记录的不一致（" + what +
           "），为安全起见不加载；用 coursekit plugin verify 查看差异，确认无误后用 " + "coursekit plugin accept " +
           printable_inline(entry) + " 接受现在的文件";
}

namespace {
std::optional<std::pair<fs::path, LoadingLock>> held;
}  // namespace

void hold_lock(const fs::path& functions) {
    held.reset();
    held.emplace(functions, lock_for_loading(functions));
}

LoadingLock lock_for_loading(const fs::path& functions) {
    if (held && held->first == functions) return held->second;
    LoadingLock out;
    try {
        out.lock = read_lock(functions);
    } catch (const std::exception& e) {
        out.problem = e.what();
    }
    return out;
}

void refuse_changed(const LoadingLock& lock, const fs::path& functions, const std::string& entry) {
    if (!lock.lock)
        throw cannot_load(entry, printable_inline(lock.problem) +
                                     "，无法确认插件是否被改动；修好或删除该文件后用 coursekit plugin verify 检查");
    const PinCheck check = check_pin(*lock.lock, functions, entry);
    if (check.state == PinCheck::State::changed) throw cannot_load(entry, changed_text(entry, check));
}

void refuse_changed_code(const LoadingLock& lock, const std::string& entry, const std::string& file,
                         const std::string& bytes) {
    if (!lock.lock) return;  // refuse_changed said so already
    const auto locked = lock.lock->entries.find(entry);
    if (locked == lock.lock->entries.end()) return;
    const auto recorded = locked->second.files.find(file);
    // A link is pinned by its target's name; the file it leads to is pinned by its own path.
    if (recorded != locked->second.files.end() && recorded->second.starts_with("link:")) return;
    if (recorded != locked->second.files.end() && recorded->second == sha256_hex(bytes)) return;
    PinCheck check;
    check.state = PinCheck::State::changed;
    (recorded == locked->second.files.end() ? check.added : check.changed).push_back(file);
    throw cannot_load(entry, changed_text(entry, check));
}

}  // namespace coursekit::front
