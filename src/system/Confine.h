// The fence around the plug-ins: the process gives up, for the rest of the run, every file,
// port, signal and socket it does not name here. Linux does it with Landlock; elsewhere (and on a
// kernel without it) nothing is fenced and `apply` says so.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace coursekit::sys::confine {

// The newest Landlock ABI this program knows how to use; a newer kernel is used up to it.
inline constexpr int newest_abi = 8;

// The kernel's Landlock ABI; 0 when it has none (not built in, switched off at boot, or a
// filter that hides it). Errors other than "not there" count as none too.
int kernel_abi();

// What stays reachable. A path that does not exist when the fence goes up is left out (Landlock
// ties a rule to an open file) and listed in Outcome::missing.
struct Rules {
    std::vector<std::filesystem::path> read_exec;  // read, list and execute
    std::vector<std::filesystem::path> read;       // read and list
    std::vector<std::filesystem::path> write;      // read, execute, create, change, remove; no device node
    std::vector<std::filesystem::path> devices;    // read, write and ioctl (terminals, /dev/null)
    std::vector<std::uint16_t> tcp_ports;          // where TCP connections may go
};

struct Outcome {
    bool confined = false;
    int abi = 0;               // the ABI used: the smaller of the kernel's and newest_abi
    bool ports = false;        // TCP connections are limited, and no TCP port can be bound (ABI 4)
    bool scoped = false;       // signals and abstract sockets stay inside the run (ABI 6)
    bool all_threads = false;  // every thread at once (ABI 8); otherwise this thread and its children
    std::string why_not;       // when not confined, in English, for the developer log
    std::vector<std::filesystem::path> missing;
};

// Puts the fence up for this process (and every process it starts later), once; it cannot be
// taken down. Throws std::system_error when the kernel offers Landlock but refuses a step.
Outcome apply(const Rules& rules);

// The system-call filter of the run: no socket of the Internet families (unless the run has a
// network of its own), nor packet, netlink or Unix sockets (socketpair stays), no io_uring, and
// no ioctl that pushes input into a terminal (TIOCSTI, TIOCLINUX). Linux only.
struct Filter {
    bool own_network = false;  // a network namespace of the run's own: TCP sockets allowed, nothing else
    bool door = true;  // connect() succeeds without doing anything: every stream of the run is connected already
    // With own_network, only for descriptors from here on (the keeper's streams); the run's own connect.
    int door_fd_base = 0;
};
// Whether this build has the filter (one built without libseccomp has none).
bool filter_built();
// For this process and all it starts, for good. std::system_error when the kernel refuses.
void apply_filter(const Filter& filter);

}  // namespace coursekit::sys::confine
