// A plug-in that, as garbage collectors and JIT compilers do, installs its own SIGSEGV handler
// when it is loaded and uses it for a guard page: a fault there is its own, the handler makes the
// page accessible and the faulting store goes on. Any other fault goes to the handler that was
// there before. With GUARD_THEN_NULL it then dereferences a null pointer.
#include <coursekit/plugin.h>

#include <sys/mman.h>
#include <unistd.h>
#include <csignal>
#include <cstdint>
#include <stdexcept>
#include <string>

namespace {

void* guard = nullptr;
long page = 0;
struct sigaction before {};
volatile sig_atomic_t faults = 0;

extern "C" void on_fault(int sig, siginfo_t* info, void*) {
    const auto at = reinterpret_cast<std::uintptr_t>(info->si_addr);
    const auto start = reinterpret_cast<std::uintptr_t>(guard);
    if (guard && at >= start && at < start + static_cast<std::uintptr_t>(page)) {
        faults = faults + 1;
        ::mprotect(guard, static_cast<std::size_t>(page), PROT_READ | PROT_WRITE);
        return;
    }
    ::sigaction(sig, &before, nullptr);  // not ours: the fault recurs under the handler before
}

[[gnu::constructor]] void install_at_load() {
    page = ::sysconf(_SC_PAGESIZE);
    struct sigaction action {};
    action.sa_sigaction = on_fault;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_SIGINFO;
    ::sigaction(SIGSEGV, &action, &before);
}

__attribute__((no_sanitize("undefined"))) void run(coursekit::User&, coursekit::UserLogger& log) {
    guard = ::mmap(nullptr, static_cast<std::size_t>(page), PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (guard == MAP_FAILED) throw std::runtime_error("mmap failed");
    static_cast<volatile char*>(guard)[0] = 1;
    log.info("保护页的访问已处理 " + std::to_string(faults) + " 次");
    ::munmap(guard, static_cast<std::size_t>(page));
    guard = nullptr;
#if GUARD_THEN_NULL
    volatile int* volatile nothing = nullptr;
    *nothing = 1;
#endif
}

}  // namespace

const coursekit::Plugin* coursekit_plugin() {
    static const coursekit::Plugin plugin{coursekit::PLUGIN_ABI, "保护页", "测试组", "自己处理保护页的访问", run};
    return &plugin;
}
