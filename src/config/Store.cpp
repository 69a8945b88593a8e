// The configuration store: config.yml's one tree, loaded at start and saved on leaving, and the
// saved cookie in it.
#include <coursekit/config.h>

#include "Seal.h"
#include "Settings.h"
#include "Store.h"
#include "Yaml.h"
#include "system/Examples.h"
#include "system/KeeperChannel.h"

namespace coursekit {

namespace store {
namespace {

ConfigNode* saved_cookie_node(ConfigNode& tree) {
    ConfigNode* user_data = tree.find("UserData");
    return user_data && user_data->is_map() ? user_data->find("cookie") : nullptr;
}

// A cookie read from the file stays as the user wrote it (in the clear, when typed by hand); one
// that this run put there in the clear (a plug-in, say) has no place in the file and is sealed.
// Nodes that the reader made carry their line; nodes made since carry none.
void seal_cookie_set_in_the_clear(ConfigNode& tree) {
    ConfigNode* cookie = saved_cookie_node(tree);
    if (!cookie || cookie->kind() != ConfigNode::Kind::Text || cookie->mark().line != 0) return;
    if (cookie->scalar().empty() || seal::is_sealed(cookie->scalar())) return;
    *cookie = ConfigNode::text(seal::seal(cookie->scalar()));
}

std::optional<ConfigNode>& held_plugin_settings() {
    static std::optional<ConfigNode> held;
    return held;
}

std::function<void()>& saved_callback() {
    static std::function<void()> callback;
    return callback;
}

// The tree's GloConfig → plugins becomes the one held, whatever the run made of it.
void put_back_plugin_settings(ConfigNode& tree) {
    const auto& held = held_plugin_settings();
    if (!held) return;
    const ConfigNode* plugins = held->find("GloConfig")->find("plugins");
    ConfigNode* glo = tree.is_map() ? tree.find("GloConfig") : nullptr;
    if (plugins->kind() == ConfigNode::Kind::Null) {
        if (glo && glo->is_map()) glo->erase("plugins");
        return;
    }
    if (!tree.is_map()) tree = ConfigNode::map();
    if (!glo || !glo->is_map()) glo = &tree.set("GloConfig", ConfigNode::map());
    glo->set("plugins", *plugins);
}

}  // namespace

void hold_plugin_settings(const ConfigNode& tree) {
    const ConfigNode* glo = tree.is_map() ? tree.find("GloConfig") : nullptr;
    const ConfigNode* plugins = glo && glo->is_map() ? glo->find("plugins") : nullptr;
    ConfigNode inner = ConfigNode::map();
    inner.set("plugins", plugins ? *plugins : ConfigNode::null());
    ConfigNode root = ConfigNode::map();
    root.set("GloConfig", std::move(inner));
    held_plugin_settings() = std::move(root);
}

const ConfigNode& plugin_settings_as_read(const ConfigNode& tree) {
    const auto& held = held_plugin_settings();
    return held ? *held : tree;
}

void on_saved(std::function<void()> callback) { saved_callback() = std::move(callback); }

ConfigNode load_file(const std::filesystem::path& file) {
    try {
        return load_yaml_file(file);
    } catch (const MissingSettingsFile& e) {
        throw MissingSettingsFile(std::string(e.what()) + "。请先在工作目录中从示例复制一份: " +
                                  sys::example_copy_command("config.yml") + "（说明见 " + sys::guide() + "）");
    }
}

void save(ConfigNode& tree, const std::filesystem::path& file, std::optional<std::string_view> cookie) {
    put_back_plugin_settings(tree);
    if (cookie)
        set_saved_cookie(tree, *cookie);
    else
        seal_cookie_set_in_the_clear(tree);
    save_tree(tree, file);
}

void save_tree(const ConfigNode& tree, const std::filesystem::path& file) {
    // What start-up reads must read at the next start too: the file's rules are checked below,
    // the settings' types here.
    try {
        settings::check_all(ConfigReader(tree, GloConfig::file_name));
    } catch (const ConfigError& e) {
        throw ConfigError(std::string(e.what()) + "，下次启动时会被拒绝");
    }
    if (!sys::keeper::behind_keeper()) {
        save_yaml_file(file, tree);
        if (const auto& callback = saved_callback()) callback();
        return;
    }
    // Behind the fence the keeper writes the file, after its own checks.
    const auto answer = sys::keeper::ask(sys::keeper::Save{emit_checked(tree, file.string())});
    if (answer.ok) return;
    if (answer.why == sys::keeper::Refusal::config) throw ConfigError(answer.text);
    throw std::runtime_error(answer.text);
}

std::string saved_cookie(const ConfigNode& tree) {
    const std::string value = ConfigReader(tree, GloConfig::file_name).text({"UserData", "cookie"}, "");
    return seal::is_sealed(value) ? seal::unseal(value) : value;
}

void set_saved_cookie(ConfigNode& data, std::string_view cookie) {
    ConfigNode* user_data = data.find("UserData");
    if (!user_data || !user_data->is_map()) user_data = &data.set("UserData", ConfigNode::map());
    user_data->set("cookie", ConfigNode::text(cookie.empty() ? std::string() : seal::seal(cookie)));
}

}  // namespace store

}  // namespace coursekit
