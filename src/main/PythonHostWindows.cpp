// The Windows build has no Python support yet: its loader refuses Python entries itself.
#include "PythonHost.h"

#include <stdexcept>

namespace coursekit::front {

PythonHost& python_host() { throw std::runtime_error("Windows 版本暂不支持 Python 插件"); }

PythonHost* started_python_host() noexcept { return nullptr; }

void shutdown_python() noexcept {}

void set_program_arguments(std::vector<std::string>) {}

}  // namespace coursekit::front
