// The parts of the lockdown that are the same everywhere: which working folder is refused, and
// the copy of the trusted files that is put back after a run that could write them.
#include "Lockdown.h"

#include <sodium.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <fstream>
#include <iterator>
#include <system_error>

namespace coursekit::sys::lockdown {
namespace {
namespace fs = std::filesystem;
using Kind = Keepsake::Entry::Kind;

bool holds(const fs::path& folder, const fs::path& name) {
    std::error_code ec;
    return fs::exists(fs::symlink_status(folder / name, ec));
}

// `outer` is `inner` or one of its ancestors.
bool contains(const fs::path& outer, const fs::path& inner) {
    auto o = outer.begin(), i = inner.begin();
    for (; o != outer.end() && !o->empty(); ++o, ++i)
        if (i == inner.end() || *o != *i) return false;
    return true;
}

fs::path resolved(const fs::path& path) {
    std::error_code ec;
    fs::path p = fs::weakly_canonical(path, ec);
    return ec ? path.lexically_normal() : p;
}

std::string read_whole(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::string digest_of(const fs::path& path) {
    std::array<unsigned char, crypto_generichash_BYTES> out{};
    crypto_generichash_state state;
    crypto_generichash_init(&state, nullptr, 0, out.size());
    std::ifstream in(path, std::ios::binary);
    std::array<char, 65536> chunk{};
    while (in.read(chunk.data(), chunk.size()) || in.gcount() > 0)
        crypto_generichash_update(&state, reinterpret_cast<const unsigned char*>(chunk.data()),
                                  static_cast<unsigned long long>(in.gcount()));
    crypto_generichash_final(&state, out.data(), out.size());
    return {reinterpret_cast<const char*>(out.data()), out.size()};
}

Keepsake::Entry entry_of(const fs::path& path) {
    Keepsake::Entry e;
    std::error_code ec;
    const auto st = fs::symlink_status(path, ec);
    if (ec || !fs::exists(st)) return e;
    e.perms = st.permissions();
    if (fs::is_symlink(st)) {
        e.kind = Kind::link;
        e.bytes = fs::read_symlink(path, ec).string();
    } else if (fs::is_directory(st)) {
        e.kind = Kind::folder;
    } else if (fs::is_regular_file(st)) {
        e.kind = Kind::file;
        e.size = fs::file_size(path, ec);
        e.kept = e.size <= Keepsake::kept_bytes;
        if (e.kept)
            e.bytes = read_whole(path);
        else
            e.digest = digest_of(path);
    } else {
        e.kind = Kind::missing;  // a device, socket or pipe: nothing the program would have put there
    }
    return e;
}

bool same(const Keepsake::Entry& kept, const fs::path& path) {
    std::error_code ec;
    const auto st = fs::symlink_status(path, ec);
    const bool present = !ec && fs::exists(st);
    switch (kept.kind) {
        case Kind::missing: return !present;
        case Kind::link: return present && fs::is_symlink(st) && fs::read_symlink(path, ec).string() == kept.bytes;
        case Kind::folder: return present && fs::is_directory(st) && st.permissions() == kept.perms;
        case Kind::file:
            if (!present || !fs::is_regular_file(st) || st.permissions() != kept.perms ||
                fs::file_size(path, ec) != kept.size)
                return false;
            return kept.kept ? read_whole(path) == kept.bytes : digest_of(path) == kept.digest;
    }
    return false;
}

// Written beside and renamed over, so that a hard link a plug-in made to the file keeps what it
// wrote and the trusted name gets a file of its own.
void write_back(const fs::path& path, const Keepsake::Entry& kept) {
    const fs::path temporary = path.parent_path() / ("." + path.filename().string() + ".coursekit-restore");
    std::error_code ignored;
    fs::remove_all(temporary, ignored);
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        out.write(kept.bytes.data(), static_cast<std::streamsize>(kept.bytes.size()));
        if (!out.flush()) throw std::system_error(errno, std::generic_category(), "write " + temporary.string());
    }
    fs::permissions(temporary, kept.perms);
    if (fs::is_directory(fs::symlink_status(path, ignored))) fs::remove_all(path);
    fs::rename(temporary, path);
}

void put_back_one(const fs::path& path, const Keepsake::Entry& kept) {
    std::error_code ignored;
    switch (kept.kind) {
        case Kind::missing: fs::remove_all(path); return;
        case Kind::link:
            fs::remove_all(path, ignored);
            fs::create_symlink(kept.bytes, path);
            return;
        case Kind::folder:
            if (!fs::is_directory(fs::symlink_status(path, ignored))) {
                fs::remove_all(path, ignored);
                fs::create_directory(path);
            }
            fs::permissions(path, kept.perms);
            return;
        case Kind::file:
            if (kept.kept)
                write_back(path, kept);
            else
                fs::remove_all(path);  // its bytes were not kept: a changed copy must not load
            return;
    }
}

}  // namespace

std::optional<std::string> unsafe_working_folder(const fs::path& work, const fs::path& home) {
    const fs::path w = resolved(work);
    if (w == w.root_path()) return "是根目录";
    if (!home.empty()) {
        const fs::path h = resolved(home);
        if (w == h) return "是主目录";
        if (contains(w, h)) return "是主目录的上级文件夹";
    }
    for (const char* name : {".ssh", ".gnupg"}) {
        if (holds(w, name)) return std::string("中有 ") + name;
        if (std::find(w.begin(), w.end(), fs::path(name)) != w.end()) return std::string("在 ") + name + " 之中";
    }
    // A browser's folder holds its profiles and this file: Firefox's profiles.ini, Chromium's
    // and Chrome's "Local State".
    for (fs::path folder = w;; folder = folder.parent_path()) {
        for (const char* marker : {"profiles.ini", "Local State"})
            if (holds(folder, marker))
                return folder == w ? std::string("中有浏览器的配置 (") + marker + ")" : "在浏览器的配置文件夹中";
        if (folder == folder.parent_path()) break;
    }
    return std::nullopt;
}

Keepsake Keepsake::take(const std::vector<fs::path>& paths) {
    Keepsake k;
    for (const auto& p : paths) {
        if (std::find(k.roots_.begin(), k.roots_.end(), p) != k.roots_.end()) continue;
        k.roots_.push_back(p);
        k.record(p);
    }
    return k;
}

void Keepsake::record(const fs::path& path) {
    const Entry e = entry_of(path);
    entries_[path] = e;
    if (e.kind != Kind::folder) return;
    std::error_code ec;
    for (fs::directory_iterator it(path, ec), end; !ec && it != end; it.increment(ec)) record(it->path());
}

void Keepsake::refresh(const fs::path& path) {
    for (auto it = entries_.lower_bound(path); it != entries_.end() && contains(path, it->first);)
        it = entries_.erase(it);
    record(path);
}

std::vector<fs::path> Keepsake::put_back() const {
    std::vector<fs::path> changed;
    for (const auto& [path, kept] : entries_) {
        if (!same(kept, path)) {
            put_back_one(path, kept);
            changed.push_back(path);
        }
        if (kept.kind != Kind::folder) continue;
        // What was added to a kept folder.
        std::vector<fs::path> added;
        std::error_code ec;
        for (fs::directory_iterator it(path, ec), end; !ec && it != end; it.increment(ec))
            if (!entries_.contains(it->path())) added.push_back(it->path());
        for (const auto& a : added) {
            fs::remove_all(a);
            changed.push_back(a);
        }
    }
    return changed;
}

}  // namespace coursekit::sys::lockdown
