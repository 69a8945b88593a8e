#include "Trust.h"

#include "Files.h"
#include "Lockdown.h"

#include <fcntl.h>
#include <unistd.h>
#include <cerrno>
#include <cstdlib>

namespace coursekit::sys {
namespace fs = std::filesystem;

std::optional<Distrust> distrust_of(const struct stat& st, const fs::path& path) {
    const uid_t me = ::geteuid();
    const bool folder = S_ISDIR(st.st_mode);
    const uid_t owner = lockdown::owner_outside(st);
    if (owner != me && owner != 0) return Distrust{Distrust::Why::other_owner, path, folder, owner, st.st_mode};
    if (st.st_mode & (S_IWGRP | S_IWOTH)) return Distrust{Distrust::Why::writable, path, folder, owner, st.st_mode};
    return std::nullopt;
}

FolderWalk walk_folders(int folder_fd, const fs::path& name_given) {
    struct stat home {};
    const char* home_var = std::getenv("HOME");
    const bool have_home = home_var && *home_var && ::stat(home_var, &home) == 0;
    std::error_code ec;
    fs::path name = fs::canonical(name_given, ec);
    if (ec) name = name_given.lexically_normal();

    FileDescriptor above;  // the folder being checked once past the first
    int current = folder_fd;
    struct stat st {};
    if (::fstat(current, &st) != 0) return {std::nullopt, std::pair{name, errno}};
    for (bool first = true;; first = false) {
        auto d = distrust_of(st, name);
        const bool shared_tmp = !first && lockdown::owner_outside(st) == 0 && (st.st_mode & S_ISVTX) != 0;
        if (d && !(d->why == Distrust::Why::writable && shared_tmp)) return {d, std::nullopt};
        if (have_home && st.st_dev == home.st_dev && st.st_ino == home.st_ino) return {};
        FileDescriptor parent(::openat(current, "..", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        struct stat up {};
        if (parent.get() < 0 || ::fstat(parent.get(), &up) != 0)
            return {std::nullopt, std::pair{name.parent_path(), errno}};
        if (up.st_dev == st.st_dev && up.st_ino == st.st_ino) return {};  // past /
        above = std::move(parent);
        current = above.get();
        st = up;
        name = name.parent_path();
    }
}

// A folder that may be entered but not listed can still be on the way.
#ifdef O_PATH
constexpr int folder_flags = O_PATH | O_DIRECTORY | O_CLOEXEC;
#else
constexpr int folder_flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;
#endif

ResolvedFile open_resolved(const fs::path& path) {
    ResolvedFile r;
    std::error_code ec;
    r.real = fs::canonical(path, ec);
    if (ec) {
        r.error = ec.value();
        return r;
    }
    r.folder.reset(::open("/", folder_flags));
    if (r.folder.get() < 0) r.error = errno;
    for (const auto& part : r.real.parent_path().relative_path()) {
        if (r.error != 0) return r;
        const int next = ::openat(r.folder.get(), part.c_str(), folder_flags | O_NOFOLLOW);
        if (next < 0) r.error = errno;
        r.folder.reset(next);
    }
    if (r.error != 0) return r;
    // O_NONBLOCK: a fifo would otherwise wait for a writer.
    r.file.reset(
        ::openat(r.folder.get(), r.real.filename().c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (r.file.get() < 0) r.error = errno;
    return r;
}

std::string user_text(uid_t uid) {
    return "用户 " + user_name(uid).value_or(std::to_string(uid)) + "（uid " + std::to_string(uid) + "）";
}

std::string my_name() {
    const uid_t me = ::geteuid();
    return user_name(me).value_or(std::to_string(me));
}

}  // namespace coursekit::sys
