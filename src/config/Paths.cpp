#include "Paths.h"

#include <coursekit/config.h>
#include <coursekit/service.h>

namespace coursekit::paths {
namespace {

struct RunFiles {
    std::filesystem::path config = GloConfig::file_name;
    std::filesystem::path platform = PlatformSettings::file_name;
    std::filesystem::path functions = "functions";
};

RunFiles& files() {
    static RunFiles run;
    return run;
}

}  // namespace

void resolve() {
    const auto here = std::filesystem::current_path();
    files() = RunFiles{here / GloConfig::file_name, here / PlatformSettings::file_name, here / "functions"};
}

const std::filesystem::path& config_file() { return files().config; }
const std::filesystem::path& platform_file() { return files().platform; }
const std::filesystem::path& functions_dir() { return files().functions; }

}  // namespace coursekit::paths
