#include "Keeper.h"

#include "KeeperProxy.h"

#include "Confinement.h"
#include "config/Seal.h"
#include "config/Settings.h"
#include "config/Yaml.h"
#include "net/Door.h"
#include "system/Files.h"
#include "system/KeeperChannel.h"
#include "text/Ascii.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <memory>
#include <optional>
#include <system_error>

namespace coursekit::front {
namespace {
namespace fs = std::filesystem;
namespace k = sys::keeper;
using sys::FileDescriptor;

// How long the rest of a frame may take once its first byte is in.
constexpr int frame_wait_ms = 5000;

[[noreturn]] void fail(int err, const std::string& what) {
    throw std::system_error(err, std::generic_category(), what);
}

std::string refused(k::Refusal why, const std::string& text) { return k::encode(k::Answer{false, why, text}); }
std::string ok(std::string text = {}) { return k::encode(k::Answer{true, k::Refusal::failed, std::move(text)}); }

std::string sealed_by_key(const k::Request& request) {
    try {
        if (const auto* s = std::get_if<k::Seal>(&request)) return ok(seal::seal(s->plain));
        return ok(seal::unseal(std::get<k::Unseal>(request).sealed));
    } catch (const SealKeyError& e) {
        return refused(k::Refusal::seal_key, e.what());
    } catch (const SealError& e) {
        return refused(k::Refusal::seal, e.what());
    }
}

// The run's tree, with the fence's own keys as the file had them at start.
void keep_plugins(ConfigNode& tree, const std::optional<ConfigNode>& plugins) {
    if (!tree.is_map()) throw ConfigError("config.yml: 文档应当是映射");
    ConfigNode* glo = tree.find("GloConfig");
    if (!plugins) {
        if (glo && glo->is_map()) glo->erase("plugins");
        return;
    }
    if (!glo || !glo->is_map()) glo = &tree.set("GloConfig", ConfigNode::map());
    glo->set("plugins", *plugins);
}

std::string saved(const k::Save& save, const KeeperDuties& duties) {
    const std::string where = duties.config_file.string();
    try {
        if (save.yaml.size() > max_settings_file)
            throw ConfigError("无法写入 " + where + ": 内容大于读取时允许的 " +
                              std::to_string(max_settings_file >> 10) + " KiB");
        ConfigNode tree = parse_yaml(save.yaml, where);
        keep_plugins(tree, duties.plugins);
        const ConfigReader reader(tree, where);
        try {
            settings::check_all(reader);
            check_plugin_settings(reader);
        } catch (const ConfigError& e) {
            throw ConfigError(std::string(e.what()) + "，下次启动时会被拒绝");
        }
        if (duties.before_save) duties.before_save();
        save_yaml_file(duties.config_file, tree);
        if (duties.after_save) duties.after_save();
        return ok();
    } catch (const ConfigError& e) {
        return refused(k::Refusal::config, e.what());
    } catch (const std::exception& e) {
        return refused(k::Refusal::failed, e.what());
    }
}

// RFC 6761: names under localhost are the loopback, whatever a resolver says; libcurl reads them so.
bool is_loopback_name(const std::string& host) { return host == "localhost" || host.ends_with(".localhost"); }

struct AddressList {
    addrinfo* list = nullptr;
    AddressList() = default;
    AddressList(const AddressList&) = delete;
    AddressList& operator=(const AddressList&) = delete;
    ~AddressList() {
        if (list) ::freeaddrinfo(list);
    }
};

// A non-blocking connect that waits at most `wait_ms`; the connected stream, or -1 with errno.
int connect_within(const sockaddr* address, socklen_t size, int wait_ms) {
    FileDescriptor fd(::socket(address->sa_family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (fd.get() < 0) return -1;
    if (::connect(fd.get(), address, size) != 0) {
        if (errno != EINPROGRESS) return -1;
        pollfd p{fd.get(), POLLOUT, 0};
        int n;
        do n = ::poll(&p, 1, wait_ms);
        while (n < 0 && errno == EINTR);
        if (n == 0) errno = ETIMEDOUT;
        if (n <= 0) return -1;
        int err = 0;
        socklen_t len = sizeof err;
        if (::getsockopt(fd.get(), SOL_SOCKET, SO_ERROR, &err, &len) != 0) return -1;
        if (err != 0) {
            errno = err;
            return -1;
        }
    }
    return fd.release();
}

int connect_to(const k::Connect& c, std::string& why) {
    const int wait = c.wait_ms == 0 ? 30'000 : static_cast<int>(c.wait_ms);
    if (is_loopback_name(c.host)) {
        sockaddr_in v4{};
        v4.sin_family = AF_INET;
        v4.sin_port = htons(c.port);
        v4.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (const int fd = connect_within(reinterpret_cast<sockaddr*>(&v4), sizeof v4, wait); fd >= 0) return fd;
        sockaddr_in6 v6{};
        v6.sin6_family = AF_INET6;
        v6.sin6_port = htons(c.port);
        v6.sin6_addr = in6addr_loopback;
        if (const int fd = connect_within(reinterpret_cast<sockaddr*>(&v6), sizeof v6, wait); fd >= 0) return fd;
        why = std::strerror(errno);
        return -1;
    }
    addrinfo hints{};
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_ADDRCONFIG;
    AddressList found;
    if (const int rc = ::getaddrinfo(c.host.c_str(), std::to_string(c.port).c_str(), &hints, &found.list); rc != 0) {
        why = std::string("cannot resolve: ") + ::gai_strerror(rc);
        return -1;
    }
    for (const addrinfo* a = found.list; a; a = a->ai_next)
        if (const int fd = connect_within(a->ai_addr, a->ai_addrlen, wait); fd >= 0) return fd;
    why = std::strerror(errno);
    return -1;
}

k::Connect lower_host(k::Connect c) {
    c.host = ascii::lower(c.host);
    if (c.host.size() > 2 && c.host.front() == '[' && c.host.back() == ']')
        c.host = c.host.substr(1, c.host.size() - 2);
    return c;
}

struct Served {
    std::string frame;
    FileDescriptor stream;
};

bool through_door(const k::Connect& c, const KeeperDuties& duties) {
    return std::find(duties.door.begin(), duties.door.end(), door::Endpoint{c.host, c.port}) != duties.door.end();
}

Served connected(const k::Connect& asked, const KeeperDuties& duties) {
    const k::Connect c = lower_host(asked);
    if (!through_door(c, duties)) return {refused(k::Refusal::door, door::refusal_text(c.host, c.port)), {}};
    std::string why;
    FileDescriptor fd(connect_to(c, why));
    if (fd.get() < 0)
        return {refused(k::Refusal::failed, "connecting to " + c.host + ":" + std::to_string(c.port) + ": " + why), {}};
    // What libcurl sets on a socket of its own: without it a POST's body waits for the ACK of
    // its headers (Nagle's algorithm against the peer's delayed ACK).
    const int on = 1;
    (void)::setsockopt(fd.get(), IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    return {ok(), std::move(fd)};
}

// How long a connection for the run's proxy may take: the keeper answers nothing else meanwhile.
constexpr std::uint32_t proxy_connect_wait_ms = 10'000;

Opener proxy_opener(const KeeperDuties& duties) {
    return [&duties](const std::string& host, std::uint16_t port) {
        Opened opened;
        if (!k::is_host_text(host)) {
            opened.refused = true;
            opened.why = "no host name: refused";
            return opened;
        }
        const k::Connect c = lower_host(k::Connect{host, port, proxy_connect_wait_ms});
        if (!through_door(c, duties)) {
            opened.refused = true;
            opened.why = door::refusal_text(c.host, c.port);
            return opened;
        }
        Served served = connected(c, duties);
        opened.fd = served.stream.release();
        if (opened.fd < 0) opened.why = "connecting to " + c.host + ":" + std::to_string(c.port) + " failed";
        return opened;
    };
}

int socket_option(int fd, int option) {
    int value = -1;
    socklen_t size = sizeof value;
    return ::getsockopt(fd, SOL_SOCKET, option, &value, &size) == 0 ? value : -1;
}

// The run's listening socket, as the keeper takes it: once, a TCP socket listening on 127.0.0.1
// at the port the message names, and nothing else.
std::string took_listener(const k::Listener& l, FileDescriptor fd, std::unique_ptr<KeeperProxy>& proxy,
                          const KeeperDuties& duties) {
    if (proxy) return refused(k::Refusal::message, "refused: a listener was handed over already");
    if (fd.get() < 0) return refused(k::Refusal::message, "refused: no socket came with the listener message");
    sockaddr_in address{};
    socklen_t size = sizeof address;
    if (socket_option(fd.get(), SO_DOMAIN) != AF_INET || socket_option(fd.get(), SO_TYPE) != SOCK_STREAM ||
        socket_option(fd.get(), SO_ACCEPTCONN) != 1 ||
        ::getsockname(fd.get(), reinterpret_cast<sockaddr*>(&address), &size) != 0 || size != sizeof address ||
        address.sin_addr.s_addr != htonl(INADDR_LOOPBACK) || ntohs(address.sin_port) != l.port)
        return refused(k::Refusal::message,
                       "refused: the socket is no TCP listener on 127.0.0.1:" + std::to_string(l.port));
    proxy = std::make_unique<KeeperProxy>(std::move(fd), proxy_opener(duties));
    return ok();
}

Served serve(std::string_view body, FileDescriptor given, std::unique_ptr<KeeperProxy>& proxy,
             const KeeperDuties& duties) {
    std::string why;
    const auto request = k::decode_request(body, why);
    if (!request) return {refused(k::Refusal::message, "refused: " + why), {}};
    if (const auto* l = std::get_if<k::Listener>(&*request))
        return {took_listener(*l, std::move(given), proxy, duties), {}};
    if (given.get() >= 0) return {refused(k::Refusal::message, "refused: a descriptor came with the message"), {}};
    if (const auto* save = std::get_if<k::Save>(&*request)) return {saved(*save, duties), {}};
    if (const auto* c = std::get_if<k::Connect>(&*request)) return connected(*c, duties);
    return {sealed_by_key(*request), {}};
}

// The children of `parent` as its main thread lists them; nullopt on a kernel without the list.
std::optional<std::vector<pid_t>> listed_children(pid_t parent) {
    const std::string file = "/proc/" + std::to_string(parent) + "/task/" + std::to_string(parent) + "/children";
    FileDescriptor fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.get() < 0) return std::nullopt;
    std::string text;
    char chunk[4096];
    for (ssize_t n; (n = ::read(fd.get(), chunk, sizeof chunk)) > 0;) text.append(chunk, static_cast<std::size_t>(n));
    std::vector<pid_t> found;
    for (const char* p = text.c_str(); *p;) {
        char* end = nullptr;
        const long pid = std::strtol(p, &end, 10);
        if (end == p) break;
        if (pid > 0) found.push_back(static_cast<pid_t>(pid));
        p = end;
    }
    return found;
}

// The processes whose parent is this one: from the list, or every process's parent in /proc.
std::vector<pid_t> children_of(pid_t parent) {
    // The keeper has one thread: its own list holds every child.
    if (auto listed = listed_children(parent)) return std::move(*listed);
    std::vector<pid_t> found;
    const std::unique_ptr<DIR, int (*)(DIR*)> proc(::opendir("/proc"), ::closedir);
    if (!proc) return found;
    while (const dirent* e = ::readdir(proc.get())) {
        const long pid = std::strtol(e->d_name, nullptr, 10);
        if (pid <= 0) continue;
        char path[64];
        std::snprintf(path, sizeof path, "/proc/%ld/stat", pid);
        FileDescriptor fd(::open(path, O_RDONLY | O_CLOEXEC));
        if (fd.get() < 0) continue;
        char text[512];
        const ssize_t n = ::read(fd.get(), text, sizeof text - 1);
        if (n <= 0) continue;
        text[n] = '\0';
        // "pid (name) state ppid ...": the name may hold anything, so read after its last ')'.
        const char* close = std::strrchr(text, ')');
        char state = 0;
        long ppid = 0;
        if (close && std::sscanf(close + 1, " %c %ld", &state, &ppid) == 2 && ppid == parent)
            found.push_back(static_cast<pid_t>(pid));
    }
    return found;
}

// As the subreaper, the keeper inherits whatever the run's processes leave as they end: each
// round kills its children, then waits until one is gone, until none is left.
void end_everything_left() {
    const pid_t self = ::getpid();
    for (;;) {
        for (const pid_t child : children_of(self)) ::kill(child, SIGKILL);
        int status = 0;
        const pid_t gone = ::waitpid(-1, &status, 0);
        if (gone < 0 && errno == ECHILD) return;
        if (gone < 0 && errno != EINTR) return;
    }
}

// The run's end, as the program's: its exit status, or the signal that ended it, raised again.
[[noreturn]] void leave_as(int status) {
    if (WIFSIGNALED(status)) {
        const int sig = WTERMSIG(status);
        ::signal(sig, SIG_DFL);
        sigset_t set;
        sigemptyset(&set);
        sigaddset(&set, sig);
        ::sigprocmask(SIG_UNBLOCK, &set, nullptr);
        ::raise(sig);
        ::_exit(128 + sig);
    }
    ::_exit(WIFEXITED(status) ? WEXITSTATUS(status) : 1);
}

// Everything but the terminal's streams and the keeper's own: the run's connections and files
// are the run's.
void close_all_but(std::initializer_list<int> keep) {
    std::vector<int> kept(keep);
    std::sort(kept.begin(), kept.end());
    unsigned first = 3;
    for (const int fd : kept) {
        if (fd < 3) continue;
        if (static_cast<unsigned>(fd) > first) ::syscall(SYS_close_range, first, static_cast<unsigned>(fd) - 1, 0U);
        first = static_cast<unsigned>(fd) + 1;
    }
    ::syscall(SYS_close_range, first, ~0U, 0U);
}

// For the benchmarks: the keeper's own peak resident memory, appended to the file that
// COURSEKIT_KEEPER_PEAK names. The run's last line stays the program's last.
void report_peak_memory() {
    const char* file = std::getenv("COURSEKIT_KEEPER_PEAK");
    if (!file || !*file) return;
    rusage own{};
    ::getrusage(RUSAGE_SELF, &own);
    FileDescriptor fd(::open(file, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600));
    const std::string line = "keeper peak KiB " + std::to_string(own.ru_maxrss) + "\n";
    if (fd.get() >= 0) (void)!::write(fd.get(), line.data(), line.size());
}

[[noreturn]] void keep(FileDescriptor channel, pid_t run, const KeeperDuties& duties, int signals) {
    int run_status = 0;
    bool run_ended = false;
    std::unique_ptr<KeeperProxy> proxy;
    std::vector<pollfd> p;
    while (!run_ended) {
        p.assign({{signals, POLLIN, 0}, {channel.get(), POLLIN, 0}});
        if (channel.get() < 0) p.pop_back();
        const std::size_t first = p.size();
        const int wait = proxy ? proxy->watch(p) : -1;
        const int n = ::poll(p.data(), p.size(), wait);
        if (n < 0) {
            if (errno == EINTR) continue;
            break;
        }
        if (p[0].revents & POLLIN) {
            signalfd_siginfo info{};
            if (::read(signals, &info, sizeof info) == static_cast<ssize_t>(sizeof info) && info.ssi_signo != SIGCHLD) {
                ::kill(run, static_cast<int>(info.ssi_signo));  // SIGTERM, SIGHUP: the run's to act on
            }
            int status = 0;
            for (pid_t gone; (gone = ::waitpid(-1, &status, WNOHANG)) > 0;)
                if (gone == run) {
                    run_status = status;
                    run_ended = true;
                }
        }
        if (proxy) proxy->serve(p, first);
        if (first > 1 && (p[1].revents & (POLLIN | POLLHUP | POLLERR))) {
            std::string body;
            int given = -1;
            const auto read = k::read_frame(channel.get(), body, frame_wait_ms, &given);
            FileDescriptor given_fd(given);
            if (read != k::Read::frame) {
                // Gone, or no longer speaking the protocol: nothing more is taken from it.
                channel.reset();
                continue;
            }
            const Served served = serve(body, std::move(given_fd), proxy, duties);
            if (!k::send_frame(channel.get(), served.frame, served.stream.get())) channel.reset();
        }
    }
    proxy.reset();
    channel.reset();
    end_everything_left();
    if (duties.at_end) duties.at_end();
    std::error_code ignored;
    if (!duties.run_folder.empty()) fs::remove_all(duties.run_folder, ignored);
    report_peak_memory();
    leave_as(run_status);
}

}  // namespace

void split_off_keeper(KeeperDuties duties) {
    int ends[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) fail(errno, "socketpair");
    FileDescriptor keeper_end(ends[0]), run_end(ends[1]);
    // The subreaper gets every process the run leaves without a parent, so that none outlives it.
    if (::prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0) != 0) fail(errno, "prctl PR_SET_CHILD_SUBREAPER");
    // What is buffered now would be written twice, once by each.
    std::cout.flush();
    std::cerr.flush();
    std::fflush(nullptr);
    sigset_t keeper_signals;
    sigemptyset(&keeper_signals);
    for (const int sig : {SIGCHLD, SIGTERM, SIGHUP}) sigaddset(&keeper_signals, sig);
    sigset_t before;
    ::sigprocmask(SIG_BLOCK, &keeper_signals, &before);
    FileDescriptor signals(::signalfd(-1, &keeper_signals, SFD_CLOEXEC));
    if (signals.get() < 0) {
        const int err = errno;
        ::sigprocmask(SIG_SETMASK, &before, nullptr);
        fail(err, "signalfd");
    }
    const pid_t keeper_pid = ::getpid();
    const pid_t run = ::fork();
    if (run < 0) {
        const int err = errno;
        ::sigprocmask(SIG_SETMASK, &before, nullptr);
        ::prctl(PR_SET_CHILD_SUBREAPER, 0, 0, 0, 0);
        fail(err, "fork");
    }
    if (run == 0) {
        ::sigprocmask(SIG_SETMASK, &before, nullptr);
        // The run cannot go on without its keeper.
        ::prctl(PR_SET_PDEATHSIG, SIGKILL, 0, 0, 0);
        if (::getppid() != keeper_pid) ::_exit(1);
        keeper_end.reset();
        seal::forget_key();
        k::set_run_channel(run_end.release());
        signals.reset();
        return;
    }
    run_end.reset();
    // The terminal's interrupt is the run's to act on; the keeper ends when the run does.
    ::signal(SIGINT, SIG_IGN);
    ::signal(SIGQUIT, SIG_IGN);
    close_all_but({keeper_end.get(), signals.get()});
    keep(std::move(keeper_end), run, duties, signals.get());
}

}  // namespace coursekit::front
