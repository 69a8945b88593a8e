// config.yml and platform.yml on any text: a document that reads is saved so that it reads back
// equal, and the typed readers either take it or name what is wrong.
#include "Fuzz.h"
#include "config/Settings.h"
#include "config/Yaml.h"
#include "service/ServiceSettings.h"
#include "text/Utf8.h"

#include <coursekit/config.h>
#include <coursekit/service.h>

#include <exception>

using namespace coursekit;

namespace {

// The 66 code points Unicode keeps for internal use; yaml-cpp writes them as U+FFFD.
bool holds_noncharacter(std::string_view text) {
    for (std::size_t i = 0; i < text.size();) {
        const auto d = utf8::decode(text, i);
        if (d.length == 0) return false;
        if ((d.code_point >= 0xFDD0 && d.code_point <= 0xFDEF) || (d.code_point & 0xFFFE) == 0xFFFE) return true;
        i += d.length;
    }
    return false;
}

bool holds_noncharacter(const ConfigNode& n) {
    if (n.is_scalar()) return holds_noncharacter(n.scalar());
    for (const auto& item : n.items())
        if (holds_noncharacter(item)) return true;
    for (const auto& [key, value] : n.entries())
        if (holds_noncharacter(key) || holds_noncharacter(value)) return true;
    return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    ConfigNode tree;
    try {
        tree = parse_yaml(fuzz::text(data, size), "config.yml");
    } catch (const ConfigError&) {
        return 0;
    }
    std::string saved;
    try {
        saved = emit_checked(tree, "config.yml");
    } catch (const ConfigError& e) {
        // yaml-cpp cannot write noncharacters back, and block style may outgrow the size bound;
        // every other tree must save unchanged
        const bool refusable = holds_noncharacter(tree) || emit_yaml(tree).size() > max_settings_file;
        if (!refusable) std::fprintf(stderr, "%s\n", e.what());
        fuzz::expect(refusable, "a saved document reads back equal");
        return 0;
    }
    const ConfigNode again = parse_yaml(saved, "config.yml");
    fuzz::expect(again == tree, "a saved document reads back equal");
    fuzz::expect(emit_yaml(again) == saved, "saving is stable");

    const ConfigReader reader(tree, "config.yml");
    try {
        settings::debug(reader);
        settings::request(reader);
        settings::auto_sign(reader);
        settings::info_texts(reader);
    } catch (const ConfigError&) {}
    try {
        service_settings_from_tree(tree, "platform.yml");
    } catch (const ConfigError&) {}
    return 0;
}
