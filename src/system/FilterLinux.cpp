// The run's system-call filter (seccomp, through libseccomp): what Landlock does not govern, or
// governs only on newer kernels. Refused with EACCES, so that a plug-in reads a refusal.
#include "Confine.h"

#ifdef COURSEKIT_SECCOMP
#include <seccomp.h>
#endif
#include <linux/netlink.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

#include <cerrno>
#include <memory>
#include <stdexcept>
#include <system_error>
#include <vector>

namespace coursekit::sys::confine {

#ifdef COURSEKIT_SECCOMP
namespace {

// One comparison of a system call's argument; libseccomp's SCMP_An macros leave a field to its
// default, which clang's -Wmissing-field-initializers names.
scmp_arg_cmp arg(unsigned index, scmp_compare op, scmp_datum_t a, scmp_datum_t b = 0) { return {index, op, a, b}; }

struct FilterDeleter {
    void operator()(void* ctx) const { seccomp_release(ctx); }
};

void check(int rc, const char* step) {
    if (rc < 0) throw std::system_error(-rc, std::generic_category(), step);
}

}  // namespace

bool filter_built() { return true; }

void apply_filter(const Filter& filter) {
    // Another architecture's system calls (int 0x80 on x86-64) end the process: the rules below
    // are for this one's numbers.
    std::unique_ptr<void, FilterDeleter> ctx(seccomp_init(SCMP_ACT_ALLOW));
    if (!ctx) throw std::runtime_error("seccomp_init failed");
    const auto refuse = SCMP_ACT_ERRNO(EACCES);
    std::vector<int> families = {AF_PACKET, AF_NETLINK, AF_UNIX};
    if (!filter.own_network) families.insert(families.end(), {AF_INET, AF_INET6});
    for (const int family : families)
        check(seccomp_rule_add(ctx.get(), refuse, SCMP_SYS(socket), 1,
                               arg(0, SCMP_CMP_EQ, static_cast<scmp_datum_t>(family))),
              "seccomp_rule_add socket");
    // In a network of its own, TCP reaches only the run's loopback (the keeper's proxy); no other
    // kind of Internet socket is needed there.
    if (filter.own_network)
        for (const int family : {AF_INET, AF_INET6})
            for (const int type : {SOCK_DGRAM, SOCK_RAW, SOCK_RDM, SOCK_SEQPACKET, SOCK_DCCP, SOCK_PACKET})
                check(seccomp_rule_add(ctx.get(), refuse, SCMP_SYS(socket), 2,
                                       arg(0, SCMP_CMP_EQ, static_cast<scmp_datum_t>(family)),
                                       arg(1, SCMP_CMP_MASKED_EQ, 0xfU, static_cast<scmp_datum_t>(type))),
                      "seccomp_rule_add socket type");
    // Pushing input into a terminal, which its shell would run once the program has ended.
    for (const unsigned long request : {static_cast<unsigned long>(TIOCSTI), static_cast<unsigned long>(TIOCLINUX)})
        check(seccomp_rule_add(ctx.get(), refuse, SCMP_SYS(ioctl), 1, arg(1, SCMP_CMP_MASKED_EQ, 0xffffffffU, request)),
              "seccomp_rule_add ioctl");
    // io_uring makes sockets without the socket system call.
    check(seccomp_rule_add(ctx.get(), SCMP_ACT_ERRNO(EPERM), SCMP_SYS(io_uring_setup), 0), "seccomp_rule_add io_uring");
    // The run's streams come from the keeper connected, and libcurl 7.88 calls connect() on them
    // all the same (CURL_SOCKOPT_ALREADY_CONNECTED notwithstanding): connect() succeeds without
    // doing anything. "In progress" would do too, but libcurl then waits for its next timer, 50 ms
    // for each new connection. In a network of its own the run's own sockets connect for real:
    // the keeper's streams are numbered from door_fd_base on.
    if (filter.door && filter.own_network)
        check(seccomp_rule_add(ctx.get(), SCMP_ACT_ERRNO(0), SCMP_SYS(connect), 1,
                               arg(0, SCMP_CMP_GE, static_cast<scmp_datum_t>(filter.door_fd_base))),
              "seccomp_rule_add connect");
    else if (filter.door)
        check(seccomp_rule_add(ctx.get(), SCMP_ACT_ERRNO(0), SCMP_SYS(connect), 0), "seccomp_rule_add connect");
    check(seccomp_attr_set(ctx.get(), SCMP_FLTATR_CTL_NNP, 1), "seccomp_attr_set");
    check(seccomp_load(ctx.get()), "seccomp_load");
}
#else
bool filter_built() { return false; }
void apply_filter(const Filter&) {}
#endif

}  // namespace coursekit::sys::confine
