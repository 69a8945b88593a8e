#include "PythonHost.h"

#include "Main.h"

#include <coursekit/log.h>

#include <dlfcn.h>
#include <stdexcept>
#include <system_error>

namespace coursekit::front {
namespace {

std::vector<std::string>& program_arguments() {
    static std::vector<std::string> argv{"coursekit"};
    return argv;
}

PythonHost* loaded_host = nullptr;

// The module is found from the library that holds this code, wherever that was installed: in
// the program's own folder coursekit/ of the library directory once installed, beside the
// library in the build tree.
std::filesystem::path module_path() {
    Dl_info info{};
    if (::dladdr(reinterpret_cast<void*>(&coursekit_main), &info) == 0 || !info.dli_fname)
        throw std::runtime_error("找不到本程序的库文件所在的文件夹");
    // A relative name (a relative LD_LIBRARY_PATH entry) would be read against the working folder.
    if (!std::filesystem::path(info.dli_fname).is_absolute())
        throw std::runtime_error(std::string("本程序的库文件不是以绝对路径加载的 (") + info.dli_fname +
                                 ")，为安全起见不加载 Python 插件");
    const std::filesystem::path library_dir = std::filesystem::path(info.dli_fname).parent_path();
    const std::filesystem::path installed = library_dir / "coursekit" / python_module_file;
    std::error_code ignored;
    return std::filesystem::exists(installed, ignored) ? installed : library_dir / python_module_file;
}

PythonHost* load_host() {
    const std::filesystem::path path = module_path();
    dev::debug("Loading the Python support " + path.string());
    // RTLD_GLOBAL: Python's own extension modules (lib-dynload, site-packages) take the
    // interpreter's symbols from the global scope.
    void* module = ::dlopen(path.c_str(), RTLD_NOW | RTLD_GLOBAL);
    if (!module)
        throw std::runtime_error("本程序的 Python 支持无法加载 (" + std::string(::dlerror()) +
                                 ")；请确认已安装 libpython3 并且本程序构建时带有 Python 支持");
    void* symbol = ::dlsym(module, python_host_symbol);
    if (!symbol) throw std::runtime_error(path.string() + " 不是本程序的 Python 支持模块");
    // Never unloaded: the interpreter cannot be started twice in one process.
    return reinterpret_cast<PythonHostEntry>(symbol)(program_arguments());
}

}  // namespace

PythonHost& python_host() {
    if (!loaded_host) loaded_host = load_host();
    return *loaded_host;
}

PythonHost* started_python_host() noexcept { return loaded_host; }

void shutdown_python() noexcept {
    if (!loaded_host) return;
    try {
        loaded_host->shutdown();
    } catch (...) {
        // Leaving anyway; nothing is lost but the plug-ins' own clean-up.
    }
}

void set_program_arguments(std::vector<std::string> argv) {
    if (!argv.empty()) program_arguments() = std::move(argv);
}

}  // namespace coursekit::front
