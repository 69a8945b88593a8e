// The configuration store: config.yml's one tree, loaded at start and saved on leaving, and the
// saved cookie in it.
#include <coursekit/config.h>

#include "Paths.h"
#include "Seal.h"
#include "Store.h"
#include "Yaml.h"
#include "system/Examples.h"

namespace coursekit {

ConfigNode GloConfig::data;

namespace store {

ConfigNode load_file(const std::filesystem::path& file) {
    try {
        return load_yaml_file(file);
    } catch (const MissingSettingsFile& e) {
        throw MissingSettingsFile(std::string(e.what()) + "。请先在工作目录中从示例复制一份: " +
                                  sys::example_copy_command("config.yml") + "（说明见 " + sys::guide() + "）");
    }
}

void init_yaml_data() { GloConfig::data = load_file(paths::config_file()); }

void release_yaml_data() { save_yaml_file(paths::config_file(), GloConfig::data); }

std::string saved_cookie() {
    const std::string value = GloConfig::reader().text({"UserData", "cookie"}, "");
    return seal::is_sealed(value) ? seal::unseal(value) : value;
}

void set_saved_cookie(std::string_view cookie) {
    ConfigNode& data = GloConfig::data;
    ConfigNode* user_data = data.find("UserData");
    if (!user_data || !user_data->is_map()) user_data = &data.set("UserData", ConfigNode::map());
    user_data->set("cookie", ConfigNode::text(cookie.empty() ? std::string() : seal::seal(cookie)));
}

}  // namespace store

}  // namespace coursekit
