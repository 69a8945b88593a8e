// A plug-in that, as garbage collectors and JIT compilers do, installs a fault handler of its own
// when it is loaded and uses it for a guard page: a fault there is its own, the handler makes the
// page accessible and the faulting store goes on. Any other fault goes to the handler that was
// there before (on Windows: the unhandled-exception filter). With GUARD_THEN_NULL it then
// dereferences a null pointer.
#include <coursekit/plugin.h>

#ifdef _WIN32
#include <windows.h>
#else
#include <sys/mman.h>
#include <unistd.h>
#include <csignal>
#endif
#include <cstdint>
#include <stdexcept>
#include <string>

namespace {

void* guard = nullptr;
std::size_t page = 0;
volatile long faults = 0;

bool on_guard(std::uintptr_t at) {
    const auto start = reinterpret_cast<std::uintptr_t>(guard);
    return guard && at >= start && at < start + page;
}

#ifdef _WIN32
LPTOP_LEVEL_EXCEPTION_FILTER before = nullptr;

LONG WINAPI on_fault(EXCEPTION_POINTERS* info) {
    const EXCEPTION_RECORD& r = *info->ExceptionRecord;
    if (r.ExceptionCode == EXCEPTION_ACCESS_VIOLATION && r.NumberParameters >= 2 &&
        on_guard(r.ExceptionInformation[1])) {
        faults = faults + 1;
        DWORD old = 0;
        ::VirtualProtect(guard, page, PAGE_READWRITE, &old);
        return EXCEPTION_CONTINUE_EXECUTION;
    }
    return before ? before(info) : EXCEPTION_CONTINUE_SEARCH;
}

[[gnu::constructor]] void install_at_load() {
    SYSTEM_INFO system{};
    ::GetSystemInfo(&system);
    page = system.dwPageSize;
    before = ::SetUnhandledExceptionFilter(on_fault);
}

void* map_guard() { return ::VirtualAlloc(nullptr, page, MEM_RESERVE | MEM_COMMIT, PAGE_NOACCESS); }
void unmap_guard() { ::VirtualFree(guard, 0, MEM_RELEASE); }
#else
struct sigaction before {};

extern "C" void on_fault(int sig, siginfo_t* info, void*) {
    if (on_guard(reinterpret_cast<std::uintptr_t>(info->si_addr))) {
        faults = faults + 1;
        ::mprotect(guard, page, PROT_READ | PROT_WRITE);
        return;
    }
    ::sigaction(sig, &before, nullptr);  // not ours: the fault recurs under the handler before
}

[[gnu::constructor]] void install_at_load() {
    page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
    struct sigaction action {};
    action.sa_sigaction = on_fault;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_SIGINFO;
    ::sigaction(SIGSEGV, &action, &before);
}

void* map_guard() {
    void* p = ::mmap(nullptr, page, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    return p == MAP_FAILED ? nullptr : p;
}
void unmap_guard() { ::munmap(guard, page); }
#endif

__attribute__((no_sanitize("undefined"))) void run(coursekit::User&, coursekit::UserLogger& log) {
    guard = map_guard();
    if (!guard) throw std::runtime_error("no guard page");
    static_cast<volatile char*>(guard)[0] = 1;
    log.info("保护页的访问已处理 " + std::to_string(faults) + " 次");
    unmap_guard();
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
