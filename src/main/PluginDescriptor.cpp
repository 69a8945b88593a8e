#include "PluginDescriptor.h"

#include "fence/Confinement.h"

#include <coursekit/console.h>
#include <coursekit/log.h>

#include <optional>
#include <string_view>

namespace coursekit::front {
namespace {

class NativePlugin final : public FunctionPlugin {
public:
    NativePlugin(const Plugin& plugin, front::PluginNeeds needs) : p_(plugin), needs_(std::move(needs)) {}
    std::string disName() const override { return p_.disName; }
    std::optional<std::string> author() const override { return text(p_.author); }
    std::optional<std::string> description() const override { return text(p_.description); }
    bool has_run() const override { return p_.run != nullptr; }
    void run(User& user, UserLogger& log) override { p_.run(user, log); }
    front::PluginNeeds needs() const override { return needs_; }

private:
    static std::optional<std::string> text(const char* t) { return t ? std::optional<std::string>(t) : std::nullopt; }
    const Plugin& p_;
    front::PluginNeeds needs_;
};

std::vector<std::string> texts(const char* const* list) {
    std::vector<std::string> out;
    for (; list && *list; ++list) out.emplace_back(*list);
    return out;
}

front::PluginNeeds needs_of(NeedsPoint needs_point, const std::string& name) {
    if (!needs_point) return {};
    try {
        const coursekit::PluginNeeds* needs = needs_point();
        if (!needs) return {};
        return {texts(needs->read), texts(needs->write)};
    } catch (...) {
        throw cannot_load(name, "coursekit_plugin_needs 出错");
    }
}

}  // namespace

std::unique_ptr<FunctionPlugin> describe(EntryPoint entry_point, const std::string& name, NeedsPoint needs_point) {
    const Plugin* plugin = nullptr;
    try {
        plugin = entry_point();
    } catch (const std::exception& e) {
        throw cannot_load(name, std::string("coursekit_plugin 出错: ") + e.what());
    } catch (...) {
        throw cannot_load(name, "coursekit_plugin 出错");
    }
    if (!plugin) throw cannot_load(name, "coursekit_plugin 没有给出插件描述");
    if (plugin->abi != PLUGIN_ABI)
        throw cannot_load(name, "插件接口版本为 " + std::to_string(plugin->abi) + "，本程序的版本为 " +
                                    std::to_string(PLUGIN_ABI) + "，请用本程序的头文件重新编译该插件");
    if (!plugin->disName) throw cannot_load(name, "插件没有名称 (disName)");
    return std::make_unique<NativePlugin>(*plugin, needs_of(needs_point, name));
}

void add_entry(std::vector<LoadedPlugin>& plugins, const std::string& name, const UserLogger& log,
               const std::function<std::unique_ptr<FunctionPlugin>()>& load, source_location where) {
    dev::debug("Loading function " + name, where);
    try {
        plugins.push_back({name, load()});
        dev::success("Loaded " + name + " successfully", where);
    } catch (const PluginError& e) {
        dev::error(std::string("Function not loaded: ") + e.what(), where);
        log.error(e);
    }
}

void no_function_folder(const std::string& shown, const UserLogger& log) {
    dev::warning("No function folder " + shown);
    log.warning("未找到功能目录 " + shown + "，菜单中没有可用的功能");
}

void cannot_list(const std::string& shown, const std::string& reason, const UserLogger& log) {
    dev::error("Cannot list " + shown + ": " + reason);
    log.error("无法读取功能目录 " + shown + ": " + reason);
}

namespace {

// A failure's own text in one line: a longer one (a Python traceback) ends with what happened.
std::string last_line(std::string_view text) {
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.remove_suffix(1);
    const auto start = text.rfind('\n');
    return std::string(start == std::string_view::npos ? text : text.substr(start + 1));
}

}  // namespace

std::string run_failure_text(const std::string& name, const std::string& entry, const std::string& verb,
                             const std::string& failure, const std::string& shown) {
    const char* more = dev::enabled(logging::Level::ERROR) ? "（详情见开发者日志）" : "（用 --debug 启动可看到详情）";
    return "功能“" + printable_inline(name) + "”（functions/" + printable_inline(entry) + "）" + verb + ": " +
           (shown.empty() ? printable_inline(last_line(failure)) : shown) + fence_hint(failure, entry) + more;
}

}  // namespace coursekit::front
