// Capabilities through prctl and capset, read-only binds through a user and mount namespace;
// no libcap, whose few calls these are.
#include "Lockdown.h"

#include "system/Files.h"

#include <fcntl.h>
#include <linux/capability.h>
#include <linux/securebits.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/statvfs.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <map>
#include <string_view>
#include <system_error>
#include <utility>

namespace coursekit::sys::lockdown {
namespace {
namespace fs = std::filesystem;

[[noreturn]] void fail(int err, std::string_view step) {
    throw std::system_error(err, std::generic_category(), std::string(step));
}

int last_capability() {
    std::ifstream in("/proc/sys/kernel/cap_last_cap");
    int last = CAP_LAST_CAP;
    in >> last;
    return last > 0 && last < 64 ? last : CAP_LAST_CAP;
}

bool effective(int cap) {
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[2]{};
    if (::syscall(SYS_capget, &header, data) != 0) return false;
    return (data[cap / 32].effective & (1U << (cap % 32))) != 0;
}

int thread_count() {
    std::error_code ec;
    int n = 0;
    for (fs::directory_iterator it("/proc/self/task", ec), end; !ec && it != end; it.increment(ec)) ++n;
    return n > 0 ? n : 1;
}

void write_text(const char* file, const std::string& text) {
    const FileDescriptor fd(::open(file, O_WRONLY | O_CLOEXEC));
    if (fd.get() < 0) fail(errno, std::string("open ") + file);
    if (const int err = write_all(fd.get(), text)) fail(err, std::string("write ") + file);
}

// A bind's remount must keep the flags that the mount it comes from has; in a user namespace
// they are locked, and leaving one out is refused.
unsigned long kept_flags(const fs::path& path) {
    struct statvfs st {};
    if (::statvfs(path.c_str(), &st) != 0) return 0;
    unsigned long flags = 0;
    if (st.f_flag & ST_NOSUID) flags |= MS_NOSUID;
    if (st.f_flag & ST_NODEV) flags |= MS_NODEV;
    if (st.f_flag & ST_NOEXEC) flags |= MS_NOEXEC;
    if (st.f_flag & ST_NOATIME) flags |= MS_NOATIME;
    if (st.f_flag & ST_NODIRATIME) flags |= MS_NODIRATIME;
    if (st.f_flag & ST_RELATIME) flags |= MS_RELATIME;
    return flags;
}

// Owners as they were before the namespace, by device and inode.
struct Owners {
    std::map<std::pair<dev_t, ino_t>, uid_t> known;
    uid_t overflow = 65534;
    bool inside = false;
};

Owners& owners() {
    static Owners o;
    return o;
}

void note_owner(const fs::path& path, bool follow) {
    struct stat st {};
    if ((follow ? ::stat(path.c_str(), &st) : ::lstat(path.c_str(), &st)) == 0)
        owners().known[{st.st_dev, st.st_ino}] = st.st_uid;
}

void note_owners(const fs::path& path) {
    note_owner(path, true);
    note_owner(path, false);
    std::error_code ec;
    if (fs::is_directory(fs::symlink_status(path, ec)))
        for (fs::recursive_directory_iterator it(path, ec), end; !ec && it != end; it.increment(ec)) {
            note_owner(it->path(), true);
            note_owner(it->path(), false);
        }
    for (fs::path up = path.parent_path(); !up.empty(); up = up.parent_path()) {
        note_owner(up, true);
        if (up == up.parent_path()) break;
    }
}

}  // namespace

uid_t owner_outside(const struct stat& st) {
    const Owners& o = owners();
    if (!o.inside || st.st_uid != o.overflow) return st.st_uid;
    const auto found = o.known.find({st.st_dev, st.st_ino});
    return found == o.known.end() ? st.st_uid : found->second;
}

Dropped drop_capabilities() {
    Dropped dropped;
    dropped.threads = thread_count();
    if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) fail(errno, "prctl PR_SET_NO_NEW_PRIVS");
    // EINVAL: a kernel before 4.3, which has no ambient set.
    if (::prctl(PR_CAP_AMBIENT, PR_CAP_AMBIENT_CLEAR_ALL, 0, 0, 0) != 0 && errno != EINVAL)
        fail(errno, "prctl PR_CAP_AMBIENT_CLEAR_ALL");
    if (effective(CAP_SETPCAP)) {
        // Root starting a program gains nothing by being root, for good.
        constexpr unsigned long bits = SECBIT_NOROOT | SECBIT_NOROOT_LOCKED | SECBIT_KEEP_CAPS_LOCKED |
                                       SECBIT_NO_CAP_AMBIENT_RAISE | SECBIT_NO_CAP_AMBIENT_RAISE_LOCKED;
        if (::prctl(PR_SET_SECUREBITS, bits, 0, 0, 0) != 0) fail(errno, "prctl PR_SET_SECUREBITS");
        for (int cap = 0; cap <= last_capability(); ++cap)
            if (::prctl(PR_CAPBSET_READ, cap, 0, 0, 0) == 1 && ::prctl(PR_CAPBSET_DROP, cap, 0, 0, 0) != 0)
                fail(errno, "prctl PR_CAPBSET_DROP " + std::to_string(cap));
        dropped.bounding = true;
    }
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct none[2]{};
    if (::syscall(SYS_capset, &header, none) != 0) fail(errno, "capset");
    return dropped;
}

bool user_namespaces_allowed(bool with_network) {
    const pid_t child = ::fork();
    if (child == 0) ::_exit(::unshare(CLONE_NEWUSER | (with_network ? CLONE_NEWNET : 0)) == 0 ? 0 : 1);
    if (child < 0) return false;
    int status = 0;
    while (::waitpid(child, &status, 0) < 0)
        if (errno != EINTR) return false;
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

Binding bind_read_only(const std::vector<fs::path>& paths, bool own_network) {
    Binding binding;
    if (const int threads = thread_count(); threads > 1) {
        binding.why_not = "the process has " + std::to_string(threads) + " threads; a user namespace takes one";
        return binding;
    }
    const uid_t uid = ::getuid();
    const gid_t gid = ::getgid();
    {
        std::ifstream in("/proc/sys/kernel/overflowuid");
        in >> owners().overflow;
    }
    for (const auto& path : paths) {
        std::error_code ec;
        note_owners(fs::absolute(path, ec));
        if (const auto target = fs::canonical(path, ec); !ec) note_owners(target);
    }
    // A kernel or policy that refuses the network namespace alone still gets the others.
    if (own_network && ::unshare(CLONE_NEWUSER | CLONE_NEWNS | CLONE_NEWNET) == 0)
        binding.network = true;
    else if (::unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0) {
        binding.why_not =
            std::string("user namespaces are refused here (unshare: ") + std::generic_category().message(errno) + ")";
        return binding;
    }
    {
        // A process that may not dump is not the owner of its /proc files, and so cannot write its
        // own maps; it is dumpable again only for these three writes.
        const int dumpable = ::prctl(PR_GET_DUMPABLE, 0, 0, 0, 0);
        if (dumpable == 0 && ::prctl(PR_SET_DUMPABLE, 1, 0, 0, 0) != 0) fail(errno, "prctl PR_SET_DUMPABLE");
        const auto not_dumpable = [&] {
            if (dumpable == 0) ::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
        };
        try {
            owners().inside = true;
            write_text("/proc/self/setgroups", "deny");
            write_text("/proc/self/uid_map", std::to_string(uid) + " " + std::to_string(uid) + " 1\n");
            write_text("/proc/self/gid_map", std::to_string(gid) + " " + std::to_string(gid) + " 1\n");
        } catch (...) {
            not_dumpable();
            throw;
        }
        not_dumpable();
    }
    // What is bound here stays here, not in the namespace it came from.
    if (::mount("none", "/", "", MS_REC | MS_PRIVATE, nullptr) != 0) fail(errno, "mount MS_PRIVATE /");
    for (const auto& path : paths) {
        std::error_code ec;
        const fs::path target = fs::canonical(path, ec);  // a link is bound at its target
        if (ec) {
            binding.missing.push_back(path);
            continue;
        }
        // One that cannot be bound (a file system that refuses it) is left to the copy.
        if (::mount(target.c_str(), target.c_str(), "", MS_BIND, nullptr) != 0) {
            binding.unbound.emplace_back(path, errno);
            continue;
        }
        if (::mount("none", target.c_str(), "", MS_REMOUNT | MS_BIND | MS_RDONLY | kept_flags(target), nullptr) != 0) {
            binding.unbound.emplace_back(path, errno);
            ::umount2(target.c_str(), MNT_DETACH);
            continue;
        }
        binding.bound.push_back(path);
    }
    binding.done = true;
    return binding;
}

}  // namespace coursekit::sys::lockdown
