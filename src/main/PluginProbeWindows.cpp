// Windows has no fence to load a plug-in behind: its library is not loaded before it is
// installed, and the loader checks its descriptor at the next start.
#include "PluginProbe.h"

namespace coursekit::front {

ProbeResult probe_plugin(const std::filesystem::path&, const std::string&) {
    ProbeResult result;
    result.problem = "Windows 版本在安装时不运行插件的代码，名称和接口版本在下次启动时检查";
    return result;
}

}  // namespace coursekit::front
