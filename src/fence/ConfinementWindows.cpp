// Windows offers no Landlock: plug-ins run with the program's rights, and nothing is kept to put
// back after them.
#include "Confinement.h"
#include "ConfinementOs.h"

#include <coursekit/log.h>

namespace coursekit::front {
namespace fs = std::filesystem;

fs::path run_temporary_folder() { return fs::temp_directory_path(); }  // the user's own

void check_working_folder(const RunFiles&, const ConfigNode&) {}

void put_back_trusted_files(const UserLogger&) {}

bool detail::put_up_fence(const FenceInputs&, const std::optional<std::string>&, const UserLogger&) {
    dev::info("Plug-ins not confined: Windows offers no Landlock");
    return false;
}

bool confine_reader(const fs::path&, bool) { return false; }

std::string confinement_line() {
    return "插件隔离: 无（Windows 版本不限制插件的访问范围，见 coursekit.exe 旁的 GUIDE.txt）";
}

}  // namespace coursekit::front
