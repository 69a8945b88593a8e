// The plug-in loader of the Windows build: an entry is a .dll file or a folder holding
// plugin.dll, loaded from that folder only and kept loaded.
#include "PluginDescriptor.h"
#include "PluginLock.h"
#include "Plugins.h"
#include "system/TrustWindows.h"
#include "system/Windows.h"

#include <coursekit/headers.h>
#include <coursekit/log.h>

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
    if (ec) throw cannot_load(name, "无法打开 " + sys::utf8(entry) + ": " + ec.message());
    if (fs::is_directory(status)) {
        const fs::path inner = entry / L"plugin.dll";
        if (fs::is_regular_file(inner, ec)) return inner;
        if (fs::exists(entry / L"plugin.py", ec))
            throw cannot_load(name, "Windows 版本暂不支持 Python 插件 (" + sys::utf8(entry) + ")");
        throw cannot_load(name, "文件夹 " + sys::utf8(entry) + " 中没有 plugin.dll");
    }
    if (!fs::is_regular_file(status)) throw cannot_load(name, sys::utf8(entry) + " 既不是文件也不是文件夹");
    if (ends_with_ignoring_case(name, ".py")) throw cannot_load(name, "Windows 版本暂不支持 Python 插件");
    return entry;
}

// An entry, its plugin.dll or the functions folder, open for its security descriptor. The share
// mode lets no one write, delete or rename it while it is held: what was checked is what loads.
sys::Handle open_for_check(const fs::path& path) {
    return sys::Handle(::CreateFileW(path.c_str(), READ_CONTROL | FILE_READ_ATTRIBUTES, FILE_SHARE_READ, nullptr,
                                     OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
}

// What lets another principal change the code that runs here, and what to do about it; empty
// when nobody but the user, the administrators and SYSTEM can.
std::string distrust_text(const fs::path& path, HANDLE handle, bool folder) {
    const auto d = sys::distrust_of(handle);
    if (!d) return {};
    const std::string kind = folder ? "文件夹 " : "文件 ";
    const std::string shown = "\"" + sys::utf8(path) + "\"";
    switch (d->why) {
        case sys::WindowsDistrust::Why::other_owner:
            return kind + sys::utf8(path) + " 属于 " + d->who +
                   "，不是您、管理员或 SYSTEM 的，对方可随时改动其中的代码；请确认内容可信后以管理员身份执行 icacls " +
                   shown + " /setowner \"" + sys::current_user_name() + "\"";
        case sys::WindowsDistrust::Why::writable:
            return kind + sys::utf8(path) + " 可被 " + d->who +
                   " 写入，对方可借此改动本程序将要运行的代码；请去掉其写权限（属性 → 安全），或执行 icacls " + shown +
                   " /inheritance:d 后再执行 icacls " + shown + " /remove:g \"" + d->who + "\"";
        case sys::WindowsDistrust::Why::unreadable: return kind + sys::utf8(path) + " 的访问权限无法读取: " + d->who;
    }
    return {};
}

// Opens and checks one file or folder on the way to a plug-in's code; the handle is held until
// the code is loaded.
sys::Handle checked(const fs::path& path, bool folder, const std::string& name) {
    sys::Handle handle = open_for_check(path);
    if (!handle.valid())
        throw cannot_load(name, "无法打开 " + sys::utf8(path) + ": " + sys::error_text(::GetLastError()));
    if (const std::string why = distrust_text(path, handle.get(), folder); !why.empty()) throw cannot_load(name, why);
    return handle;
}

struct FreeLibrary {
    void operator()(HMODULE library) const { ::FreeLibrary(library); }
};
using Library = std::unique_ptr<std::remove_pointer_t<HMODULE>, FreeLibrary>;

std::unique_ptr<FunctionPlugin> load(const fs::path& entry, const std::string& name) {
    const fs::path file = fs::absolute(library_of(entry, name));
    const bool folder_entry = file != fs::absolute(entry);
    sys::Handle entry_held;
    if (folder_entry) entry_held = checked(fs::absolute(entry), true, name);
    const sys::Handle file_held = checked(file, false, name);
    // The plug-in's own folder, then the program's folder and System32 for what it links: never
    // the working folder or PATH, where anyone's DLL of the same name could be found first.
    Library library(::LoadLibraryExW(
        file.c_str(), nullptr,
        LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR | LOAD_LIBRARY_SEARCH_APPLICATION_DIR | LOAD_LIBRARY_SEARCH_SYSTEM32));
    if (!library) throw cannot_load(name, sys::utf8(file) + ": " + sys::error_text(::GetLastError()));
    const auto symbol = ::GetProcAddress(library.get(), "coursekit_plugin");
    if (!symbol) throw cannot_load(name, sys::utf8(file) + " 不是 coursekit 插件 (没有 coursekit_plugin)");
    const auto needs = ::GetProcAddress(library.get(), "coursekit_plugin_needs");
    auto plugin = describe(reinterpret_cast<EntryPoint>(reinterpret_cast<void*>(symbol)), name,
                           reinterpret_cast<NeedsPoint>(reinterpret_cast<void*>(needs)));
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
    // Whoever may change the folder may add or replace any entry: nothing in it is trusted then.
    const sys::Handle folder = open_for_check(fs::absolute(dir));
    const std::string why = folder.valid() ? distrust_text(fs::absolute(dir), folder.get(), true)
                                           : "无法检查: " + sys::error_text(::GetLastError());
    if (!why.empty()) {
        const std::string text = "功能目录 " + why + "，为安全起见其中的功能一律不加载";
        dev::error("No function loaded: " + text);
        log.error(text);
        return plugins;
    }
    const LoadingLock pins = lock_for_loading(dir);
    for (const auto& item : listing) {
        const std::string name = sys::narrow(item.path().filename().native());
        if (name == lock_file_name || (only && name != *only)) continue;
        add_entry(plugins, name, log, [&] {
            refuse_changed(pins, dir, name);
            return load(item.path(), name);
        });
    }
    return plugins;
}

std::unique_ptr<FunctionPlugin> load_entry(const fs::path& dir, const std::string& name) {
    return load(dir / sys::path_from_utf8(name), name);
}

}  // namespace coursekit::front
