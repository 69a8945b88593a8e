#include <coursekit/utils.h>

#include <coursekit/log.h>

namespace coursekit {

void RequestLayer::init(const std::filesystem::path& config_file) {
    const ConfigNode tree = load_yaml_file(config_file);
    const ConfigReader reader(tree, config_file.string());
    auto s = settings::request(reader);
    dev::success("Loaded config successfully");
    instance_.reset(new RequestLayer(std::move(s)));
}

RequestLayer& RequestLayer::instance() {
    if (!instance_) throw std::logic_error("the request layer is used before its initialisation");
    return *instance_;
}

}  // namespace coursekit
