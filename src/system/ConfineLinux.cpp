// Landlock, through its three system calls. Debian 12's <linux/landlock.h> knows ABI 2; what
// later ABIs added is defined here under names of our own, with the kernel's values.
#include "Confine.h"

#include "system/Files.h"

#include <fcntl.h>
#include <linux/landlock.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <string_view>
#include <system_error>

namespace coursekit::sys::confine {
namespace {

// Every ruleset field up to ABI 6; an older kernel takes the longer form while the fields it
// does not know are zero.
struct RulesetAttr {
    std::uint64_t handled_access_fs = 0;
    std::uint64_t handled_access_net = 0;  // ABI 4
    std::uint64_t scoped = 0;              // ABI 6
};

struct NetPortAttr {
    std::uint64_t allowed_access = 0;
    std::uint64_t port = 0;
};

constexpr std::uint64_t fs_execute = 1ULL << 0;
constexpr std::uint64_t fs_write_file = 1ULL << 1;
constexpr std::uint64_t fs_read_file = 1ULL << 2;
constexpr std::uint64_t fs_read_dir = 1ULL << 3;
constexpr std::uint64_t fs_make_char = 1ULL << 6;
constexpr std::uint64_t fs_make_block = 1ULL << 11;
constexpr std::uint64_t fs_abi1 = (1ULL << 13) - 1;  // execute to make_sym
constexpr std::uint64_t fs_refer = 1ULL << 13;       // ABI 2
constexpr std::uint64_t fs_truncate = 1ULL << 14;    // ABI 3
constexpr std::uint64_t fs_ioctl_dev = 1ULL << 15;   // ABI 5
// The rights a rule on a file (not a folder) may carry.
constexpr std::uint64_t fs_file_rights = fs_execute | fs_write_file | fs_read_file | fs_truncate | fs_ioctl_dev;

constexpr std::uint64_t net_bind_tcp = 1ULL << 0;                // ABI 4
constexpr std::uint64_t net_connect_tcp = 1ULL << 1;             // ABI 4
constexpr int rule_net_port = 2;                                 // ABI 4
constexpr std::uint64_t scope_abstract_unix_socket = 1ULL << 0;  // ABI 6
constexpr std::uint64_t scope_signal = 1ULL << 1;                // ABI 6
constexpr std::uint32_t restrict_self_tsync = 1U << 3;           // ABI 8

long create_ruleset(const RulesetAttr* attr, std::size_t size, std::uint32_t flags) {
    return ::syscall(SYS_landlock_create_ruleset, attr, size, flags);
}

std::uint64_t handled_fs(int abi) {
    std::uint64_t handled = fs_abi1;
    if (abi >= 2) handled |= fs_refer;
    if (abi >= 3) handled |= fs_truncate;
    if (abi >= 5) handled |= fs_ioctl_dev;
    return handled;
}

// Called with errno as the failed call left it; building the message may change errno.
[[noreturn]] void fail(int err, std::string_view step) {
    throw std::system_error(err, std::generic_category(), std::string(step));
}

class Ruleset {
public:
    Ruleset(int abi, const Outcome& outcome) {
        attr_.handled_access_fs = handled_fs(abi);
        // Binding is handled with no port allowed: nothing behind the fence listens on TCP.
        if (outcome.ports) attr_.handled_access_net = net_bind_tcp | net_connect_tcp;
        if (outcome.scoped) attr_.scoped = scope_abstract_unix_socket | scope_signal;
        fd_.reset(static_cast<int>(create_ruleset(&attr_, sizeof attr_, 0)));
        if (fd_.get() < 0) fail(errno, "landlock_create_ruleset");
    }

    // False when the path cannot be opened (it is missing, or unreachable already).
    bool allow(const std::filesystem::path& path, std::uint64_t access) {
        const FileDescriptor target(::open(path.c_str(), O_PATH | O_CLOEXEC));
        if (target.get() < 0) return false;
        struct stat st {};
        if (::fstat(target.get(), &st) != 0) return false;
        if (!S_ISDIR(st.st_mode)) access &= fs_file_rights;
        landlock_path_beneath_attr rule{};
        rule.allowed_access = access & attr_.handled_access_fs;
        rule.parent_fd = target.get();
        if (::syscall(SYS_landlock_add_rule, fd_.get(), LANDLOCK_RULE_PATH_BENEATH, &rule, 0) != 0) {
            const int err = errno;
            fail(err, "landlock_add_rule " + path.string());
        }
        return true;
    }

    void allow_port(std::uint16_t port) {
        NetPortAttr rule{net_connect_tcp, port};
        if (::syscall(SYS_landlock_add_rule, fd_.get(), rule_net_port, &rule, 0) != 0) {
            const int err = errno;
            fail(err, "landlock_add_rule TCP port " + std::to_string(port));
        }
    }

    void enforce(bool all_threads) {
        // Without it an unprivileged process may not take on a ruleset; it also keeps a program
        // that a plug-in starts from gaining rights through set-user-ID.
        if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) fail(errno, "prctl PR_SET_NO_NEW_PRIVS");
        if (::syscall(SYS_landlock_restrict_self, fd_.get(), all_threads ? restrict_self_tsync : 0U) != 0)
            fail(errno, "landlock_restrict_self");
    }

    std::uint64_t handled() const { return attr_.handled_access_fs; }

private:
    RulesetAttr attr_;
    FileDescriptor fd_;
};

}  // namespace

int kernel_abi() {
    const long abi = create_ruleset(nullptr, 0, LANDLOCK_CREATE_RULESET_VERSION);
    return abi > 0 ? static_cast<int>(abi) : 0;
}

Outcome apply(const Rules& rules) {
    Outcome outcome;
    const int kernel = kernel_abi();
    if (kernel == 0) {
        outcome.why_not =
            "the kernel offers no Landlock (landlock_create_ruleset: " + std::generic_category().message(errno) + ")";
        return outcome;
    }
    outcome.abi = std::min(kernel, newest_abi);
    outcome.ports = outcome.abi >= 4;
    outcome.scoped = outcome.abi >= 6;
    outcome.all_threads = outcome.abi >= 8;

    Ruleset ruleset(outcome.abi, outcome);
    const auto add = [&](const std::vector<std::filesystem::path>& paths, std::uint64_t access) {
        for (const auto& p : paths)
            if (!ruleset.allow(p, access)) outcome.missing.push_back(p);
    };
    add(rules.read_exec, fs_read_file | fs_read_dir | fs_execute);
    add(rules.read, fs_read_file | fs_read_dir);
    add(rules.devices, fs_read_file | fs_write_file | fs_truncate | fs_ioctl_dev);
    // A device node made where the run may write would open any device, whatever the rules name.
    add(rules.write, ruleset.handled() & ~(fs_make_char | fs_make_block));
    if (outcome.ports)
        for (const auto port : rules.tcp_ports) ruleset.allow_port(port);
    ruleset.enforce(outcome.all_threads);
    outcome.confined = true;
    return outcome;
}

}  // namespace coursekit::sys::confine
