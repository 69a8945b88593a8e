#include "PluginProbe.h"

#include "fence/Confinement.h"
#include "system/Files.h"

#include <coursekit/console.h>
#include <coursekit/log.h>

#include <nlohmann/json.hpp>

#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <fstream>

namespace coursekit::front {
namespace {
namespace fs = std::filesystem;
using nlohmann::json;

constexpr std::size_t max_answer = 256u << 10;
constexpr auto time_limit = std::chrono::seconds(30);
constexpr std::size_t max_name = 200, max_text = 4000, max_needs = 64;

bool write_file(const char* path, const std::string& text) {
    const sys::FileDescriptor fd(::open(path, O_WRONLY | O_CLOEXEC));
    return fd.get() >= 0 && sys::write_all(fd.get(), text) == 0;
}

// A network namespace of its own has no way out; without privileges it needs a user namespace,
// in which the user stays who they are.
bool cut_network() {
    if (::unshare(CLONE_NEWNET) == 0) return true;
    const uid_t uid = ::geteuid();
    const gid_t gid = ::getegid();
    if (::unshare(CLONE_NEWUSER | CLONE_NEWNET) != 0) return false;
    write_file("/proc/self/setgroups", "deny");
    return write_file("/proc/self/uid_map", std::to_string(uid) + " " + std::to_string(uid) + " 1") &&
           write_file("/proc/self/gid_map", std::to_string(gid) + " " + std::to_string(gid) + " 1");
}

json describe_in_child(const fs::path& folder, const std::string& entry) {
    const bool cut = cut_network();
    if (!confine_reader(folder, cut))
        return {{"problem", "这台电脑的内核无法把插件关在没有网络、不能写入的环境中，安装时不运行插件的代码"}};
    try {
        const auto plugin = load_entry(folder, entry);
        const PluginNeeds needs = plugin->needs();
        return {{"disName", plugin->disName()},
                {"author", plugin->author().value_or("")},
                {"description", plugin->description().value_or("")},
                {"read", needs.read},
                {"write", needs.write}};
    } catch (const std::exception& e) {
        return {{"problem", e.what()}, {"failed", true}};
    }
}

[[noreturn]] void child(int answer, const fs::path& folder, const std::string& entry) {
    const int null = ::open("/dev/null", O_RDWR | O_CLOEXEC);
    for (const int fd : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) ::dup2(null, fd);
    std::string text;
    try {
        text = describe_in_child(folder, entry).dump(-1, ' ', false, json::error_handler_t::replace);
    } catch (...) {
        text = R"({"problem":"读取插件描述时出错"})";
    }
    sys::write_all(answer, text);
    ::_exit(0);  // nothing of the parent's state is ended here
}

// Reads the child's answer up to the bound and the time limit; empty when there is none.
std::string read_answer(int fd, pid_t pid, bool& timed_out) {
    std::string text;
    const auto deadline = std::chrono::steady_clock::now() + time_limit;
    char buffer[8192];
    for (;;) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            timed_out = true;
            ::kill(pid, SIGKILL);
            return {};
        }
        pollfd p{fd, POLLIN, 0};
        const int ready = ::poll(&p, 1, static_cast<int>(left.count()));
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) continue;
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return text;
        text.append(buffer, static_cast<std::size_t>(n));
        if (text.size() > max_answer) {
            ::kill(pid, SIGKILL);
            return {};
        }
    }
}

std::string bounded(const json& doc, const char* key, std::size_t limit, bool one_line) {
    const auto it = doc.find(key);
    if (it == doc.end() || !it->is_string()) return {};
    std::string text = it->get<std::string>();
    if (text.size() > limit) {
        text.resize(limit);
        while (!text.empty() && (static_cast<unsigned char>(text.back()) & 0xC0) == 0x80) text.pop_back();
        if (!text.empty() && static_cast<unsigned char>(text.back()) >= 0xC0) text.pop_back();
        text += "…";
    }
    return one_line ? printable_inline(text) : printable(text);
}

std::vector<std::string> bounded_list(const json& doc, const char* key) {
    std::vector<std::string> out;
    const auto it = doc.find(key);
    if (it == doc.end() || !it->is_array()) return out;
    for (const auto& item : *it) {
        if (out.size() == max_needs) break;
        if (item.is_string()) out.push_back(bounded(json{{"v", item}}, "v", max_name, true));
    }
    return out;
}

ProbeResult parse_answer(const std::string& text) {
    ProbeResult result;
    const json doc = json::parse(text, nullptr, false);
    if (!doc.is_object()) {
        result.problem = "读取插件描述的子进程没有给出可读的回答";
        return result;
    }
    if (doc.contains("problem")) {
        result.problem = bounded(doc, "problem", max_text, false);
        result.failed = doc.value("failed", false);
        return result;
    }
    result.read = true;
    result.disName = bounded(doc, "disName", max_name, true);
    result.author = bounded(doc, "author", max_name, true);
    result.description = bounded(doc, "description", max_text, false);
    result.needs = {bounded_list(doc, "read"), bounded_list(doc, "write")};
    return result;
}

}  // namespace

ProbeResult probe_plugin(const fs::path& folder, const std::string& entry) {
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0)
        return {false, false, std::string("无法建立管道: ") + std::strerror(errno), {}, {}, {}, {}};
    sys::FileDescriptor reading(ends[0]), writing(ends[1]);
    std::fflush(nullptr);
    const pid_t pid = ::fork();
    if (pid < 0) return {false, false, std::string("无法启动子进程: ") + std::strerror(errno), {}, {}, {}, {}};
    if (pid == 0) {
        reading.reset();
        child(writing.get(), folder, entry);
    }
    writing.reset();
    bool timed_out = false;
    const std::string text = read_answer(reading.get(), pid, timed_out);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {}
    if (timed_out) return {false, true, "插件在 30 秒内没有完成加载，已结束读取", {}, {}, {}, {}};
    if (WIFSIGNALED(status))
        return {false, true, "插件加载时崩溃（信号 " + std::to_string(WTERMSIG(status)) + "）", {}, {}, {}, {}};
    dev::debug("The descriptor reader answered " + std::to_string(text.size()) + " bytes");
    return parse_answer(text);
}

}  // namespace coursekit::front
