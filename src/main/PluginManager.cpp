#include "PluginManager.h"

#include "ExitStatus.h"
#include "PluginLock.h"
#include "PluginProbe.h"
#include "PluginSource.h"
#include "TextDiff.h"
#include "config/Store.h"
#include "console/TerminalOs.h"
#include "net/HttpClient.h"
#include "net/RequestLayer.h"
#include "net/UrlText.h"
#include "session/Session.h"
#include "system/PathText.h"

#include <coursekit/config.h>
#include <coursekit/console.h>
#include <coursekit/log.h>
#include <coursekit/plugin.h>

#include <yaml-cpp/yaml.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <optional>
#include <regex>
#include <set>
#include <sstream>

#ifndef _WIN32
#include "system/Files.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

// windows.h (through PathText.h) defines ERROR, the name of a log level here.
#ifdef ERROR
#undef ERROR
#endif

namespace coursekit::front {
namespace {
namespace fs = std::filesystem;

std::string shown(const std::string& text) { return printable_inline(text); }

// A refusal of the manager's own, said as one sentence.
struct Refused : std::runtime_error {
    using std::runtime_error::runtime_error;
};
// Arguments that do not fit the action: said as the parser says its own.
struct Usage : std::runtime_error {
    using std::runtime_error::runtime_error;
};

bool at_console() { return terminal::is_terminal(0) && terminal::is_terminal(1); }

// What the manager works with, from the start's session: the console it talks at, the tree and
// config.yml that grants go into, and the CA certificates it fetches with and who is told of
// the waits.
struct Manager {
    Console& console;
    ConfigNode& tree;
    const fs::path& config_file;
    std::shared_ptr<const std::string> ca;
    const WaitReporter* waits;

    void say(const std::string& line) const { console.print(line); }

    bool ask_yes(const std::string& question) const {
        const std::string answer = console.prompt(question + "[y/N] ");
        return answer == "y" || answer == "Y" || answer == "yes" || answer == "是";
    }
};

// The platform's CA, when platform.yml names one; the system's otherwise.
std::shared_ptr<const std::string> trusted_ca(Session& session) {
    try {
        return session.requests().ca_certificates();
    } catch (const std::logic_error&) {
        return nullptr;
    }
}

// ---- what a Python plug-in imports and this machine lacks

std::vector<std::string> python_files(const fs::path& entry) {
    std::vector<std::string> files;
    std::error_code ec;
    if (fs::is_directory(entry, ec)) {
        for (fs::recursive_directory_iterator it(entry, ec), end; !ec && it != end; it.increment(ec))
            if (it->is_regular_file() && it->path().extension() == ".py") files.push_back(it->path().string());
    } else if (entry.extension() == ".py") {
        files.push_back(entry.string());
    }
    return files;
}

// The top-level names of `import a.b, c` and `from d import e`, written at the start of a line.
std::set<std::string> imported_modules(const std::vector<std::string>& files) {
    static const std::regex import_line(R"(^\s*import\s+(.+))");
    static const std::regex from_line(R"(^\s*from\s+([A-Za-z_][A-Za-z0-9_]*)[A-Za-z0-9_.]*\s+import\b)");
    static const std::regex name(R"(^\s*([A-Za-z_][A-Za-z0-9_]*))");
    std::set<std::string> names;
    for (const auto& file : files) {
        std::ifstream in(file);
        for (std::string line; std::getline(in, line);) {
            std::smatch m;
            if (std::regex_search(line, m, from_line)) {
                names.insert(m[1]);
            } else if (std::regex_search(line, m, import_line)) {
                std::stringstream parts(m[1].str().substr(0, m[1].str().find('#')));
                for (std::string part; std::getline(parts, part, ',');)
                    if (std::smatch n; std::regex_search(part, n, name)) names.insert(n[1]);
            }
        }
    }
    return names;
}

// Asked of the system's python3 by the names alone: it reads no file of the plug-in. Nothing
// when it could not be asked (Windows, no python3 that answers): "none missing" is not known then.
std::optional<std::vector<std::string>> missing_modules(const fs::path& entry) {
    std::set<std::string> names = imported_modules(python_files(entry));
    for (const char* own : {"coursekit", "utils", "config", "classis"}) names.erase(own);
    std::error_code ec;
    if (fs::is_directory(entry, ec))
        for (auto it = names.begin(); it != names.end();)
            it = fs::exists(entry / (*it + ".py"), ec) || fs::is_directory(entry / *it, ec) ? names.erase(it) : ++it;
    if (names.empty()) return std::vector<std::string>{};
#ifdef _WIN32
    return std::nullopt;
#else
    // The system's interpreter, the one the program embeds, before any other on PATH.
    const std::string python = fs::exists("/usr/bin/python3", ec) ? "/usr/bin/python3" : "python3";
    std::vector<std::string> argv = {python, "-E", "-c",
                                     "import importlib.util,sys\n"
                                     "sys.path=[p for p in sys.path if p]\n"
                                     "for n in sys.argv[1:]:\n"
                                     "    try:\n"
                                     "        found=importlib.util.find_spec(n) is not None\n"
                                     "    except Exception:\n"
                                     "        found=False\n"
                                     "    if not found: print(n)\n"};
    argv.insert(argv.end(), names.begin(), names.end());
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0) return std::nullopt;
    sys::FileDescriptor reading(ends[0]), writing(ends[1]);
    std::vector<char*> args;
    for (auto& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    std::fflush(nullptr);
    const pid_t pid = ::fork();
    if (pid < 0) return std::nullopt;
    if (pid == 0) {
        const int null = ::open("/dev/null", O_RDWR);
        ::dup2(null, 0);
        ::dup2(writing.get(), 1);
        ::dup2(null, 2);
        ::execvp(args[0], args.data());
        ::_exit(127);
    }
    writing.reset();
    std::string out;
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::read(reading.get(), buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        if (out.size() < (1u << 20)) out.append(buffer, static_cast<std::size_t>(n));
    }
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {}
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
    std::vector<std::string> missing;
    std::stringstream lines(out);
    for (std::string line; std::getline(lines, line);)
        if (names.contains(line)) missing.push_back(line);
    return missing;
#endif
}

bool is_python_entry(const fs::path& entry) {
    std::error_code ec;
    if (entry.extension() == ".py") return true;
    return fs::is_directory(entry, ec) && fs::exists(entry / "plugin.py", ec) && !fs::exists(entry / "plugin.so", ec) &&
           !fs::exists(entry / "plugin.dll", ec);
}

// ---- grants in config.yml

ConfigNode& plugin_settings(const Manager& m, const std::string& entry) {
    ConfigNode& root = m.tree;
    if (!root.is_map()) root = ConfigNode::map();
    ConfigNode* glo = root.find("GloConfig");
    if (!glo || !glo->is_map()) glo = &root.set("GloConfig", ConfigNode::map());
    ConfigNode* plugins = glo->find("plugins");
    if (!plugins || !plugins->is_map()) plugins = &glo->set("plugins", ConfigNode::map());
    ConfigNode* mine = plugins->find(entry);
    if (!mine || !mine->is_map()) mine = &plugins->set(entry, ConfigNode::map());
    return *mine;
}

std::vector<std::string> granted_list(const Manager& m, const std::string& entry, const char* key) {
    std::vector<std::string> out;
    const ConfigNode* node = ConfigReader(m.tree, GloConfig::file_name).lookup({"GloConfig", "plugins", entry, key});
    if (node && node->kind() == ConfigNode::Kind::List)
        for (const auto& item : node->items()) out.push_back(item.scalar());
    return out;
}

// The manager writes grants that the user gave it, before any plug-in has run: they are the
// fence's settings from now on, not a change that a save must undo.
void save_grants(const Manager& m) {
    store::hold_plugin_settings(m.tree);
    store::save(m.tree, m.config_file, std::nullopt);
}

void add_grants(const Manager& m, const std::string& entry, const PluginNeeds& granted) {
    if (granted.empty()) return;
    ConfigNode& mine = plugin_settings(m, entry);
    for (const auto& [key, paths] : {std::pair{"read", &granted.read}, std::pair{"write", &granted.write}}) {
        if (paths->empty()) continue;
        ConfigNode* list = mine.find(key);
        if (!list || list->kind() != ConfigNode::Kind::List) list = &mine.set(key, ConfigNode::list());
        for (const auto& p : *paths) {
            const bool there = std::any_of(list->items().begin(), list->items().end(),
                                           [&](const ConfigNode& n) { return n.scalar() == p; });
            if (!there) list->items().push_back(ConfigNode::text(p));
        }
    }
    save_grants(m);
}

bool drop_grants(const Manager& m, const std::string& entry) {
    ConfigNode* glo = m.tree.is_map() ? m.tree.find("GloConfig") : nullptr;
    ConfigNode* plugins = glo && glo->is_map() ? glo->find("plugins") : nullptr;
    if (!plugins || !plugins->is_map() || !plugins->erase(entry)) return false;
    save_grants(m);
    return true;
}

// The needs the user grants: asked one by one, each no unless said; all with --grant.
PluginNeeds choose_grants(const Manager& m, const PluginNeeds& needs, const PluginRequest& request,
                          const std::string& entry) {
    PluginNeeds granted;
    const auto offer = [&](const char* verb, const std::vector<std::string>& asked, std::vector<std::string>& out) {
        const auto already = granted_list(m, entry, verb == std::string("读取") ? "read" : "write");
        for (const auto& path : asked) {
            if (std::find(already.begin(), already.end(), path) != already.end()) continue;
            if (request.grant ||
                (at_console() && m.ask_yes(std::string("允许它") + verb + " " + shown(path) + " 吗？")))
                out.push_back(path);
        }
    };
    offer("读取", needs.read, granted.read);
    offer("写入", needs.write, granted.write);
    return granted;
}

std::string needs_line(const PluginNeeds& needs) {
    if (needs.empty()) return "无（只用工作目录和本次运行的临时目录）";
    std::string text;
    for (const auto& r : needs.read) text += (text.empty() ? "" : "、") + ("读取 " + shown(r));
    for (const auto& w : needs.write) text += (text.empty() ? "" : "、") + ("写入 " + shown(w));
    return text;
}

// ---- the summary before anything is written

struct Inspected {
    ProbeResult probe;
    bool python = false;
    std::optional<std::vector<std::string>> missing;  // nothing: not known
};

Inspected inspect(const fs::path& folder, const std::string& entry) {
    Inspected i;
    i.python = is_python_entry(folder / sys::path_from_text(entry));
    if (i.python) i.missing = missing_modules(folder / sys::path_from_text(entry));
    i.probe = probe_plugin(folder, entry);
    return i;
}

void show_summary(const Manager& m, const Inspected& i, const std::string& entry, const std::string& source,
                  const std::string& revision) {
    m.say("插件: " + shown(entry));
    if (i.probe.read) {
        m.say("  名称: " + i.probe.disName);
        m.say("  作者: " + i.probe.author);
        // On one line: a line break in it would let the descriptor write lines of this summary.
        m.say("  说明: " + printable_inline(i.probe.description));
    } else {
        m.say("  名称、作者、说明: 未能读取（" + printable_inline(i.probe.problem) + "）");
    }
    m.say("  来源: " + shown(source) + "（" + shown(revision) + "）");
    m.say("  申请访问: " + (i.probe.read ? needs_line(i.probe.needs) : std::string("未知")));
    if (i.python)
        m.say("  接口: Python 插件");
    else
        m.say("  接口: 本地库，插件接口版本 (ABI) " +
              (i.probe.read ? std::to_string(PLUGIN_ABI) + "，与本程序一致" : std::string("未能确认")));
    if (i.python) {
        std::string names;
        for (const auto& m : i.missing.value_or(std::vector<std::string>{}))
            names += (names.empty() ? "" : "、") + shown(m);
        m.say("  缺少的 Python 模块: " + (!i.missing      ? std::string("未能检查（没有可询问的 python3）")
                                          : names.empty() ? std::string("无")
                                                          : names + "（请先安装，否则插件无法加载）"));
    }
}

// A plug-in that the reader loaded and that failed (another ABI, no coursekit_plugin, a syntax
// error, a crash) is never installed; a Python module that lacks a module not installed yet is,
// with the module named.
void refuse_unloadable(const Inspected& i) {
    if (!i.probe.failed) return;
    const bool lacks_module = i.python && ((i.missing && !i.missing->empty()) ||
                                           i.probe.problem.find("ModuleNotFoundError") != std::string::npos);
    if (!lacks_module) throw Refused("不能安装: " + i.probe.problem);
}

bool confirmed(const Manager& m, const PluginRequest& request, const std::string& question) {
    if (request.yes) return true;
    if (!at_console())
        throw Refused("没有控制台可以确认，未安装任何文件；在脚本中请加 --yes（需要授予的访问另加 --grant）");
    return m.ask_yes(question);
}

std::string entry_kind_error(const std::string& entry, const fs::path& functions) {
    std::error_code ec;
    if (fs::exists(fs::symlink_status(functions / sys::path_from_text(entry), ec)))
        return "functions 中已有名为 " + shown(entry) + " 的插件，未安装；要换成新的版本请用 coursekit plugin update " +
               shown(entry) + "，或先 coursekit plugin remove " + shown(entry);
    return {};
}

void place(const Staged& staged, const fs::path& functions) {
    const fs::path from = staged.folder->path() / sys::path_from_text(staged.entry);
    const fs::path to = functions / sys::path_from_text(staged.entry);
    fs::rename(from, to);
}

void pin(const fs::path& functions, const std::string& entry, const std::string& source, const std::string& revision) {
    Lock lock = read_lock(functions);
    lock.entries[entry] = {source, revision, digest_entry(functions / sys::path_from_text(entry))};
    write_lock(functions, lock);
}

// A folder that group or others may write loads nothing: one made here is not, whatever the umask.
void make_functions_folder(const fs::path& functions) {
    std::error_code ec;
    if (fs::exists(functions, ec)) return;
    fs::create_directories(functions);
    using p = fs::perms;
    fs::permissions(functions, p::owner_all | p::group_read | p::group_exec | p::others_read | p::others_exec,
                    fs::perm_options::replace);
}

// ---- the index: a YAML list of name, description, source, sha256

struct IndexItem {
    std::string name, description, source, sha256;
};

std::string fetch_text(const Manager& m, const std::string& url) {
    if (!url.starts_with("https://")) throw Refused("索引地址应为 https 地址: " + shown(url_for_log(url)));
    if (has_user_part(url))
        throw Refused("索引地址 " + shown(url_for_log(url)) + " 中含有用户名或密码：请改用不需要登录的地址");
    HttpClient client(ClientOptions{.cookie_store = false,
                                    .follow_redirects = true,
                                    .timeout = Timeout(Seconds(30)),
                                    .ca_certificates = m.ca,
                                    .waits = m.waits});
    try {
        const Response answer = client.perform(url, Headers{{"User-Agent", "coursekit-plugin"}});
        if (answer.status_code != 200)
            throw Refused("无法读取索引 " + shown(url) + ": 服务器回答 " + std::to_string(answer.status_code));
        return answer.text;
    } catch (const TransferError& e) {
        throw Refused("无法读取索引 " + shown(url) + ": " + std::string(e.user_text()) + "（" + shown(e.what()) + "）");
    }
}

std::vector<IndexItem> read_index(const Manager& m, const std::string& url) {
    const std::string text = fetch_text(m, url);
    std::vector<IndexItem> items;
    try {
        YAML::Node doc = YAML::Load(text);
        const YAML::Node list = doc.IsMap() && doc["plugins"] ? doc["plugins"] : doc;
        if (!list.IsSequence()) throw Refused("索引 " + shown(url) + " 不是插件的列表");
        for (const auto& n : list) {
            if (!n.IsMap()) continue;
            const auto field = [&](const char* key) {
                return n[key] && n[key].IsScalar() ? n[key].as<std::string>() : "";
            };
            items.push_back({field("name"), field("description"), field("source"), field("sha256")});
        }
    } catch (const YAML::Exception& e) {
        throw Refused("索引 " + shown(url) + " 无法读取: " + shown(e.what()));
    }
    return items;
}

std::string lower(std::string s) {
    for (auto& c : s) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    return s;
}

// ---- the actions

int add(const Manager& m, const PluginRequest& request, const fs::path& functions) {
    if (request.names.size() != 1) throw Usage("plugin add 需要一个来源 SOURCE");
    std::string source = request.names.front();
    std::string expected;
    if (!request.index.empty()) {
        const auto items = read_index(m, request.index);
        const auto found =
            std::find_if(items.begin(), items.end(), [&](const IndexItem& i) { return i.name == source; });
        if (found == items.end()) throw Refused("索引中没有名为 " + shown(source) + " 的插件");
        if (found->sha256.size() != 64) throw Refused("索引中 " + shown(source) + " 没有 sha256，不安装");
        // What the index names is outside text: it may send the installer over https only, never
        // to a file, a folder or a repository of this machine.
        if (!found->source.starts_with("https://"))
            throw Refused("索引中 " + shown(source) + " 的来源 " + shown(found->source) + " 不是 https 地址，不安装");
        expected = lower(found->sha256);
        source = found->source;
    }
    make_functions_folder(functions);
    const Staged staged = stage_source(source, functions, m.ca, m.waits);
    if (!expected.empty() && staged.revision != "sha256:" + expected)
        throw Refused("下载的文件与索引记录的 sha256 不一致（索引: " + expected +
                      "，实际: " + staged.revision.substr(staged.revision.find(':') + 1) + "），未安装");
    if (staged.entry.starts_with('.') || !is_entry_name(staged.entry))
        throw Refused(shown(staged.entry) + " 不能作为插件名（以 . 开头，或是锁文件的名称），未安装");
    if (const auto taken = entry_kind_error(staged.entry, functions); !taken.empty()) throw Refused(taken);
    const Inspected i = inspect(staged.folder->path(), staged.entry);
    show_summary(m, i, staged.entry, source, staged.revision);
    refuse_unloadable(i);
    if (!confirmed(m, request, "安装这个插件吗？")) {
        m.say("未安装");
        return 1;
    }
    const PluginNeeds granted = i.probe.read ? choose_grants(m, i.probe.needs, request, staged.entry) : PluginNeeds{};
    place(staged, functions);
    pin(functions, staged.entry, source, staged.revision);
    try {
        add_grants(m, staged.entry, granted);
    } catch (const std::exception& e) {
        throw Refused("已安装到 functions/" + shown(staged.entry) +
                      "，但授权没有写入 config.yml: " + printable_inline(e.what()));
    }
    m.say("已安装到 functions/" + shown(staged.entry) + (granted.empty() ? "" : "，已授予: " + needs_line(granted)));
    return 0;
}

std::vector<std::string> entries_in(const fs::path& functions) {
    std::vector<std::string> names;
    std::error_code ec;
    for (fs::directory_iterator it(functions, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = sys::path_text(it->path().filename());
        if (name != lock_file_name && !name.starts_with(".coursekit-staging-")) names.push_back(name);
    }
    std::sort(names.begin(), names.end());
    return names;
}

// Every key of the entry's grants (read, write, and whatever else the fence takes), as written.
std::string grants_text(const Manager& m, const std::string& entry) {
    const ConfigNode* mine = ConfigReader(m.tree, GloConfig::file_name).lookup({"GloConfig", "plugins", entry});
    std::string text;
    if (mine && mine->is_map())
        for (const auto& [key, value] : mine->entries()) {
            std::string items;
            if (value.kind() == ConfigNode::Kind::List)
                for (const auto& item : value.items()) items += (items.empty() ? "" : "、") + shown(item.scalar());
            else if (value.is_scalar())
                items = shown(value.scalar());
            if (!items.empty()) text += (text.empty() ? "" : "；") + shown(key) + ": " + items;
        }
    return text.empty() ? "无" : text;
}

std::string state_text(const PinCheck& check) {
    switch (check.state) {
        case PinCheck::State::matches: return "与锁定一致";
        case PinCheck::State::changed: return "已改动";
        case PinCheck::State::not_pinned: break;
    }
    return "未锁定（手动放入）";
}

int list(const Manager& m, const fs::path& functions) {
    const Lock lock = read_lock(functions);
    const auto names = entries_in(functions);
    if (names.empty()) m.say("functions 中没有插件");
    for (const auto& name : names) {
        const PinCheck check = check_pin(lock, functions, name);
        const auto locked = lock.entries.find(name);
        m.say(shown(name));
        if (locked != lock.entries.end())
            m.say("  来源: " + shown(locked->second.source) + "（" + shown(locked->second.revision) + "）");
        m.say("  锁定: " + state_text(check));
        m.say("  授权: " + grants_text(m, name));
        if (check.state == PinCheck::State::changed) {
            m.say("  加载: 不加载（" + changed_text(name, check) + "）");
            continue;
        }
        const ProbeResult probe = probe_plugin(functions, name);
        m.say("  加载: " +
              (probe.read ? "可以加载，名称 " + probe.disName : "未确认（" + printable_inline(probe.problem) + "）"));
    }
    return 0;
}

int remove(const Manager& m, const PluginRequest& request, const fs::path& functions) {
    if (request.names.size() != 1) throw Usage("plugin remove 需要一个插件名 ENTRY");
    const std::string entry = request.names.front();
    if (!is_entry_name(entry)) throw Refused(shown(entry) + " 不是 functions 中的插件名");
    Lock lock = read_lock(functions);
    const fs::path path = functions / sys::path_from_text(entry);
    std::error_code ec;
    const bool there = fs::exists(fs::symlink_status(path, ec));
    if (!there && !lock.entries.contains(entry)) throw Refused("functions 中没有名为 " + shown(entry) + " 的插件");
    fs::remove_all(path);
    if (lock.entries.erase(entry)) write_lock(functions, lock);
    const bool grants = drop_grants(m, entry);
    m.say("已删除 functions/" + shown(entry) + (grants ? "，以及它在 config.yml 中的授权" : ""));
    return 0;
}

int verify(const Manager& m, const PluginRequest& request, const fs::path& functions) {
    const Lock lock = read_lock(functions);
    int status = 0;
    std::vector<std::string> names = request.names;
    if (names.empty())
        for (const auto& [name, e] : lock.entries) names.push_back(name);
    if (names.empty()) m.say("没有锁定的插件");
    for (const auto& name : names) {
        const PinCheck check = check_pin(lock, functions, name);
        m.say(shown(name) + ": " + state_text(check));
        if (check.state != PinCheck::State::changed) continue;
        status = 1;
        for (const auto& f : check.changed) m.say("  改动: " + shown(f));
        for (const auto& f : check.added) m.say("  多出: " + shown(f));
        for (const auto& f : check.missing) m.say("  缺少: " + shown(f));
        m.say("  确认无误后用 coursekit plugin accept " + shown(name) + " 接受现在的文件");
    }
    return status;
}

int accept(const Manager& m, const PluginRequest& request, const fs::path& functions) {
    if (request.names.empty()) throw Usage("plugin accept 需要插件名 ENTRY");
    Lock lock = read_lock(functions);
    for (const auto& name : request.names) {
        const auto locked = lock.entries.find(name);
        if (locked == lock.entries.end()) throw Refused(shown(name) + " 没有锁定，无需接受");
        locked->second.files = digest_entry(functions / sys::path_from_text(name));
        m.say("已接受 functions/" + shown(name) + " 现在的文件");
    }
    write_lock(functions, lock);
    return 0;
}

std::string file_text(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Indented under its file, each line as text from outside: controls shown visibly.
void show_diff(const Manager& m, const std::string& rel, const std::string& diff) {
    m.say("  --- 旧版 " + shown(rel));
    m.say("  +++ 新版 " + shown(rel));
    std::stringstream lines(diff);
    for (std::string line; std::getline(lines, line);) m.say("  " + printable_inline(line));
}

void show_changes(const Manager& m, const fs::path& old_entry, const fs::path& new_entry) {
    const FileDigests before = digest_entry(old_entry), after = digest_entry(new_entry);
    const auto file_of = [](const fs::path& entry, const std::string& rel) {
        return fs::is_directory(entry) ? entry / sys::path_from_text(rel) : entry;
    };
    for (const auto& [rel, digest] : after) {
        const auto old = before.find(rel);
        const fs::path now = file_of(new_entry, rel);
        std::error_code ec;
        const auto size = fs::file_size(now, ec);
        if (old == before.end()) {
            m.say("  新增 " + shown(rel) + "（" + std::to_string(size) + " 字节）");
        } else if (old->second != digest) {
            const auto old_size = fs::file_size(file_of(old_entry, rel), ec);
            m.say("  改动 " + shown(rel) + "（" + std::to_string(old_size) + " → " + std::to_string(size) + " 字节）");
            if (rel.ends_with(".py"))
                show_diff(m, rel, unified_diff(file_text(file_of(old_entry, rel)), file_text(now)));
        }
    }
    for (const auto& [rel, digest] : before)
        if (!after.contains(rel)) m.say("  删除 " + shown(rel));
}

void show_needs_change(const Manager& m, const PluginNeeds& before, const PluginNeeds& after) {
    const auto diff = [](const std::vector<std::string>& from, const std::vector<std::string>& to) {
        std::vector<std::string> out;
        for (const auto& x : to)
            if (std::find(from.begin(), from.end(), x) == from.end()) out.push_back(x);
        return out;
    };
    const PluginNeeds added{diff(before.read, after.read), diff(before.write, after.write)};
    const PluginNeeds dropped{diff(after.read, before.read), diff(after.write, before.write)};
    if (added.empty() && dropped.empty()) {
        m.say("  申请访问: 没有变化");
        return;
    }
    if (!added.empty()) m.say("  新增申请: " + needs_line(added));
    if (!dropped.empty()) m.say("  不再申请: " + needs_line(dropped));
}

int update(const Manager& m, const PluginRequest& request, const fs::path& functions) {
    Lock lock = read_lock(functions);
    std::vector<std::string> names = request.names;
    if (names.empty())
        for (const auto& [name, e] : lock.entries) names.push_back(name);
    if (names.empty()) m.say("没有记录了来源的插件可以更新");
    int status = 0;
    for (const auto& name : names) {
        const auto locked = lock.entries.find(name);
        if (locked == lock.entries.end()) throw Refused(shown(name) + " 没有记录来源（手动放入的插件），无法更新");
        const Staged staged = stage_source(locked->second.source, functions, m.ca, m.waits);
        if (staged.entry != name)
            throw Refused("来源 " + shown(locked->second.source) + " 现在给出的是 " + shown(staged.entry) + "，不是 " +
                          shown(name) + "，未更新");
        if (staged.revision == locked->second.revision &&
            check_pin(lock, functions, name).state == PinCheck::State::matches) {
            m.say(shown(name) + ": 已是最新（" + shown(staged.revision) + "）");
            continue;
        }
        m.say(shown(name) + ": " + shown(locked->second.revision) + " → " + shown(staged.revision));
        show_changes(m, functions / sys::path_from_text(name), staged.folder->path() / sys::path_from_text(name));
        const ProbeResult before = probe_plugin(functions, name);
        const Inspected after = inspect(staged.folder->path(), name);
        show_needs_change(m, before.read ? before.needs : PluginNeeds{},
                          after.probe.read ? after.probe.needs : PluginNeeds{});
        refuse_unloadable(after);
        if (!confirmed(m, request, "安装这个版本吗？")) {
            m.say("未更新 " + shown(name));
            status = 1;
            continue;
        }
        const PluginNeeds granted =
            after.probe.read ? choose_grants(m, after.probe.needs, request, name) : PluginNeeds{};
        // The old files go aside first, so that a failed move leaves them in place.
        const fs::path old = staged.folder->path() / ".old";
        fs::rename(functions / sys::path_from_text(name), old);
        try {
            place(staged, functions);
        } catch (...) {
            fs::rename(old, functions / sys::path_from_text(name));
            throw;
        }
        lock.entries[name] = {locked->second.source, staged.revision,
                              digest_entry(functions / sys::path_from_text(name))};
        write_lock(functions, lock);
        add_grants(m, name, granted);
        m.say("已更新 functions/" + shown(name));
    }
    return status;
}

constexpr const char* python_template = R"(""""%s": a function plug-in for coursekit."""

disName = "%s"
author = ""
description = "列出您的全部课程（由 coursekit plugin new 生成，请改成您的说明）"
# What the plug-in asks to reach beyond the working folder; the user grants it at install.
needs = {"read": [], "write": []}


def run(user, log):
    log.info(f"你好，{user.name}！您共有 {len(user.course_list)} 门课程:")
    for course in user.course_list:
        log.info("  " + course.course_name)
)";

constexpr const char* cpp_template = R"(// "%s": a function plug-in for coursekit.
#include <coursekit/plugin.h>

#include <string>

namespace {

void run(coursekit::User& user, coursekit::UserLogger& log) {
    log.info("你好，" + user.name + "！您共有 " + std::to_string(user.course_list.size()) + " 门课程:");
    for (const auto& course : user.course_list) log.info("  " + course.course_name);
}

}  // namespace

const coursekit::Plugin* coursekit_plugin() {
    static const coursekit::Plugin plugin{coursekit::PLUGIN_ABI, "%s", "", "列出您的全部课程（请改成您的说明）", run};
    return &plugin;
}

// What the plug-in asks to reach beyond the working folder; the user grants it at install.
const coursekit::PluginNeeds* coursekit_plugin_needs() {
    static const char* const read[] = {nullptr};
    static const char* const write[] = {nullptr};
    static const coursekit::PluginNeeds needs{read, write};
    return &needs;
}
)";

constexpr const char* cmake_template = R"(# The plug-in "%s", built against an installed coursekit:
#   cmake -S . -B build && cmake --build build
# and then build/%s.so (or .dll) goes into functions/ (coursekit plugin add build/%s.so).
cmake_minimum_required(VERSION 3.25)
project(%s LANGUAGES CXX)

find_package(coursekit 0.1 REQUIRED)
coursekit_add_plugin(%s %s.cpp)
)";

std::string filled(const char* pattern, const std::string& value) {
    std::string out = pattern;
    for (auto at = out.find("%s"); at != std::string::npos; at = out.find("%s", at + value.size()))
        out.replace(at, 2, value);
    return out;
}

// A new file only: what was found absent is created here, never a link or a file put in its place.
void write_new(const fs::path& file, const std::string& text) {
#ifdef _WIN32
    std::ofstream out(file, std::ios::binary);
    out << text;
    if (!out) throw Refused("无法写入 " + shown(sys::path_text(file)));
#else
    sys::FileDescriptor out(::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644));
    if (out.get() < 0 || sys::write_all(out.get(), text) != 0 || out.close() != 0)
        throw Refused("无法写入 " + shown(sys::path_text(file)));
#endif
    fs::permissions(file,
                    fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read,
                    fs::perm_options::replace);
}

int make_new(const Manager& m, const PluginRequest& request, const fs::path& functions) {
    static const std::regex identifier("[A-Za-z_][A-Za-z0-9_]*");
    if (request.names.size() != 1 || !std::regex_match(request.names.front(), identifier))
        throw Usage("plugin new 需要一个名称 NAME（字母、数字和下划线，不以数字开头）");
    if (request.python == request.cpp) throw Usage("plugin new 需要 --python 或 --cpp 之一");
    const std::string name = request.names.front();
    std::error_code ec;
    if (request.python) {
        make_functions_folder(functions);
        const fs::path file = functions / (name + ".py");
        if (fs::exists(fs::symlink_status(file, ec))) throw Refused(shown(sys::path_text(file)) + " 已存在，未改动");
        write_new(file, filled(python_template, name));
        m.say("已生成 " + shown(sys::path_text(file)) +
              "，在菜单中即可使用；改好后可交给同学用 coursekit plugin add 安装");
        return 0;
    }
    const fs::path folder = fs::path(name);
    if (fs::exists(fs::symlink_status(folder, ec))) throw Refused(name + " 已存在，未改动");
    fs::create_directory(folder);
    write_new(folder / "CMakeLists.txt", filled(cmake_template, name));
    write_new(folder / (name + ".cpp"), filled(cpp_template, name));
    m.say("已生成文件夹 " + shown(name) + "（CMakeLists.txt 与 " + shown(name) + ".cpp）；用 cmake -S " + shown(name) +
          " -B " + shown(name) + "/build && cmake --build " + shown(name) + "/build 编译后，用 coursekit plugin add " +
          shown(name) + "/build/" + shown(name) + ".so 安装");
    return 0;
}

int search(const Manager& m, const PluginRequest& request) {
    if (request.index.empty()) throw Usage("plugin search 需要 --index URL（班级或老师提供的插件索引）");
    const std::string word = request.names.empty() ? "" : lower(request.names.front());
    int found = 0;
    for (const auto& item : read_index(m, request.index)) {
        if (!word.empty() && lower(item.name).find(word) == std::string::npos &&
            lower(item.description).find(word) == std::string::npos)
            continue;
        ++found;
        m.say(shown(item.name) + "\t" + shown(item.description));
    }
    if (found == 0) m.say("索引中没有与 " + shown(word) + " 相符的插件");
    return 0;
}

}  // namespace

void add_plugin_command(CLI::App& app, Options& options) {
    CLI::App* plugin =
        app.add_subcommand("plugin", "安装、更新、删除、检查插件：记录来源与每个文件的校验和，安装时授予访问");
    plugin->group("命令");
    plugin->set_help_flag("-h,--help", "显示本说明后退出")->group("选项");
    plugin->fallthrough();
    plugin->require_subcommand(0, 1);  // none is named in a sentence of our own
    plugin->callback([&options] { options.command = Options::Command::plugin; });
    auto& r = options.plugin;
    const auto action = [&](const char* name, const char* help, const char* args, const char* args_help) {
        CLI::App* sub = plugin->add_subcommand(name, help);
        sub->group("命令");
        sub->set_help_flag("-h,--help", "显示本说明后退出")->group("选项");
        sub->fallthrough();
        if (args) sub->add_option(args, r.names, args_help)->type_name("");
        sub->callback([&options, &r, name] {
            options.command = Options::Command::plugin;
            r.action = name;
        });
        return sub;
    };
    CLI::App* add = action("add", "安装插件：.py、.so、.dll 文件，文件夹，.zip、.tar.gz，https 地址，或 git 仓库@版本",
                           "SOURCE", "来源；与 --index 一起时为索引中的名称");
    add->add_flag("-y,--yes", r.yes, "不询问即安装（供脚本使用）");
    add->add_flag("--grant", r.grant, "授予插件申请的全部访问（供脚本使用）");
    add->add_option("--index", r.index, "从该 https 地址的索引安装 SOURCE，并核对索引中的 sha256")->type_name("URL");
    action("list", "列出 functions 中的插件：来源、版本、锁定状态、授权、能否加载", nullptr, nullptr);
    CLI::App* update = action("update", "重新取得插件，显示改动（文件、大小、.py 的差异、申请访问的变化），确认后安装",
                              "ENTRY", "要更新的插件（默认全部）");
    update->add_flag("-y,--yes", r.yes, "不询问即安装（供脚本使用）");
    update->add_flag("--grant", r.grant, "授予新申请的全部访问（供脚本使用）");
    action("remove", "删除插件的文件、锁定记录和 config.yml 中的授权", "ENTRY", "插件名");
    action("verify", "检查插件的文件是否与锁定记录一致，显示不一致的文件", "ENTRY", "要检查的插件（默认全部）");
    action("accept", "查看后接受插件现在的文件，更新锁定记录", "ENTRY", "插件名");
    CLI::App* made = action("new", "生成一个可直接运行的插件：Python 文件或 C++ 文件夹", "NAME", "插件名");
    made->add_flag("--python", r.python, "在 functions 中生成 NAME.py");
    made->add_flag("--cpp", r.cpp, "在当前目录生成 C++ 文件夹 NAME（含 CMakeLists.txt）");
    CLI::App* search = action("search", "在插件索引中查找", "WORD", "名称或说明中的词");
    search->add_option("--index", r.index, "索引的 https 地址（YAML: name、description、source、sha256）")
        ->type_name("URL")
        ->required();
}

int manage_plugins(Session& session, const PluginRequest& request, const UserLogger& log) {
    const fs::path& functions = session.files().functions;
    const Manager m{session.console(), session.config(), session.files().config, trusted_ca(session),
                    &session.wait_reporter()};
    try {
        if (request.action.empty())
            throw Usage("plugin: 缺少命令 (add、list、update、remove、verify、accept、new、search)");
        if (request.action == "add") return add(m, request, functions);
        if (request.action == "list") return list(m, functions);
        if (request.action == "update") return update(m, request, functions);
        if (request.action == "remove") return remove(m, request, functions);
        if (request.action == "verify") return verify(m, request, functions);
        if (request.action == "accept") return accept(m, request, functions);
        if (request.action == "new") return make_new(m, request, functions);
        if (request.action == "search") return search(m, request);
    } catch (const Usage& e) {
        std::fflush(stdout);
        std::fprintf(stderr, "coursekit: %s\n用 --help 查看用法\n", e.what());
        return exit_status::bad_arguments;
    } catch (const Refused& e) {
        log.error(e.what());
        return 1;
    } catch (const SourceError& e) {
        log.error(e.what());
        return 1;
    } catch (const std::exception& e) {
        dev::error(std::string("plugin ") + request.action + " failed: " + e.what());
        log.error("plugin " + request.action + " 失败: " + printable_inline(e.what()));
        return 1;
    }
    return exit_status::bad_arguments;
}

}  // namespace coursekit::front
