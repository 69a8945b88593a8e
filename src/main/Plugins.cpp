#include "Plugins.h"

#include <coursekit/log.h>

#include <dlfcn.h>

#include <memory>
#include <stdexcept>

namespace coursekit::front {
namespace {
namespace fs = std::filesystem;

class PluginError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct CloseLibrary {
    void operator()(void* handle) const { ::dlclose(handle); }
};
using Library = std::unique_ptr<void, CloseLibrary>;

using EntryPoint = const Plugin* (*)();

// An entry is a library file or a folder holding plugin.so.
fs::path library_of(const fs::path& entry) {
    std::error_code ec;
    return fs::is_directory(entry, ec) ? entry / "plugin.so" : entry;
}

const Plugin* describe(EntryPoint entry_point, const std::string& name) {
    const Plugin* plugin = nullptr;
    try {
        plugin = entry_point();
    } catch (const std::exception& e) {
        throw PluginError("功能 " + name + " 无法加载: coursekit_plugin 出错: " + e.what());
    } catch (...) {
        throw PluginError("功能 " + name + " 无法加载: coursekit_plugin 出错");
    }
    if (!plugin) throw PluginError("功能 " + name + " 无法加载: coursekit_plugin 没有给出插件描述");
    if (plugin->abi != PLUGIN_ABI)
        throw PluginError("功能 " + name + " 无法加载: 插件接口版本为 " + std::to_string(plugin->abi) +
                          "，本程序的版本为 " + std::to_string(PLUGIN_ABI) + "，请用本程序的头文件重新编译该插件");
    if (!plugin->disName) throw PluginError("功能 " + name + " 无法加载: 插件没有名称 (disName)");
    return plugin;
}

const Plugin* load(const fs::path& entry, const std::string& name) {
    const fs::path file = library_of(entry);
    Library library(::dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL));
    if (!library) throw PluginError("功能 " + name + " 无法加载: " + ::dlerror());
    ::dlerror();
    void* symbol = ::dlsym(library.get(), "coursekit_plugin");
    if (!symbol) throw PluginError("功能 " + name + " 无法加载: " + file.string() + " 不是 coursekit 插件 (没有 coursekit_plugin)");
    const Plugin* plugin = describe(reinterpret_cast<EntryPoint>(symbol), name);
    // Never unloaded: the descriptor and the code it points at are used until the program ends.
    library.release();
    return plugin;
}

}  // namespace

std::vector<LoadedPlugin> load_plugins(const fs::path& dir, const UserLogger& log) {
    std::vector<LoadedPlugin> plugins;
    std::error_code ec;
    fs::directory_iterator it(dir, ec);
    for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
        const std::string name = it->path().filename().string();
        dev::debug("Loading function " + name);
        try {
            plugins.push_back({name, load(it->path(), name)});
            dev::success("Loaded " + name + " successfully");
        } catch (const PluginError& e) {
            dev::error(std::string("Function not loaded: ") + e.what());
            log.error(e);
        }
    }
    if (ec == std::errc::no_such_file_or_directory) {
        dev::warning("No function folder " + dir.string());
        log.warning("未找到功能目录 " + dir.string() + "，菜单中没有可用的功能");
    } else if (ec) {
        dev::error("Cannot list " + dir.string() + ": " + ec.message());
        log.error("无法读取功能目录 " + dir.string() + ": " + ec.message());
    }
    return plugins;
}

}  // namespace coursekit::front
