// The plug-in loader of the Windows build: an entry is a .dll file or a folder holding
// plugin.dll, loaded from that folder only and kept loaded.
#include "PluginDescriptor.h"
#include "Plugins.h"
#include "system/Windows.h"

#include <coursekit/headers.h>

#include <memory>
#include <system_error>
#include <type_traits>

namespace coursekit::front {
namespace {
namespace fs = std::filesystem;

bool ends_with_ignoring_case(const std::string& name, std::string_view suffix) {
    if (name.size() <= suffix.size()) return false;
    return iequals(std::string_view(name).substr(name.size() - suffix.size()), suffix);
}

// The library of an entry: the entry itself, or plugin.dll inside a folder entry.
fs::path library_of(const fs::path& entry, const std::string& name) {
    std::error_code ec;
    const auto status = fs::status(entry, ec);
    if (ec) throw PluginError("功能 " + name + " 无法加载: 无法打开 " + sys::utf8(entry) + ": " + ec.message());
    if (fs::is_directory(status)) {
        const fs::path inner = entry / L"plugin.dll";
        if (fs::is_regular_file(inner, ec)) return inner;
        if (fs::exists(entry / L"plugin.py", ec))
            throw PluginError("功能 " + name + " 无法加载: Windows 版本暂不支持 Python 插件 (" + sys::utf8(entry) +
                              ")");
        throw PluginError("功能 " + name + " 无法加载: 文件夹 " + sys::utf8(entry) + " 中没有 plugin.dll");
    }
    if (!fs::is_regular_file(status))
        throw PluginError("功能 " + name + " 无法加载: " + sys::utf8(entry) + " 既不是文件也不是文件夹");
    if (ends_with_ignoring_case(name, ".py"))
        throw PluginError("功能 " + name + " 无法加载: Windows 版本暂不支持 Python 插件");
    return entry;
}

struct FreeLibrary {
    void operator()(HMODULE library) const { ::FreeLibrary(library); }
};
using Library = std::unique_ptr<std::remove_pointer_t<HMODULE>, FreeLibrary>;

std::unique_ptr<FunctionPlugin> load(const fs::path& entry, const std::string& name) {
    const fs::path file = fs::absolute(library_of(entry, name));
    // The plug-in's own folder, then the program's folder and System32 for what it links: never
    // the working folder or PATH, where anyone's DLL of the same name could be found first.
    Library library(::LoadLibraryExW(
        file.c_str(), nullptr,
        LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR | LOAD_LIBRARY_SEARCH_APPLICATION_DIR | LOAD_LIBRARY_SEARCH_SYSTEM32));
    if (!library)
        throw PluginError("功能 " + name + " 无法加载: " + sys::utf8(file) + ": " + sys::error_text(::GetLastError()));
    const auto symbol = ::GetProcAddress(library.get(), "coursekit_plugin");
    if (!symbol)
        throw PluginError("功能 " + name + " 无法加载: " + sys::utf8(file) +
                          " 不是 coursekit 插件 (没有 coursekit_plugin)");
    auto plugin = describe(reinterpret_cast<EntryPoint>(reinterpret_cast<void*>(symbol)), name);
    // Never unloaded: the descriptor and the code it points at are used until the program ends.
    library.release();
    return plugin;
}

}  // namespace

std::vector<LoadedPlugin> load_plugins(const fs::path& dir, const UserLogger& log,
                                       const std::optional<std::string>& only) {
    std::vector<LoadedPlugin> plugins;
    std::error_code ec;
    fs::directory_iterator listing(dir, ec);
    if (ec) {
        if (ec == std::errc::no_such_file_or_directory)
            no_function_folder(sys::utf8(dir), log);
        else
            cannot_list(sys::utf8(dir), ec.message(), log);
        return plugins;
    }
    for (const auto& item : listing) {
        const std::string name = sys::narrow(item.path().filename().native());
        if (only && name != *only) continue;
        add_entry(plugins, name, log, [&] { return load(item.path(), name); });
    }
    return plugins;
}

}  // namespace coursekit::front
