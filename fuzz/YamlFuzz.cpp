// config.yml and platform.yml on any text: a document that reads is saved so that it reads back
// equal, and the typed readers either take it or name what is wrong.
#include "Fuzz.h"
#include "text/Utf8.h"

#include <coursekit/config.h>
#include <coursekit/platform.h>
#include <coursekit/settings.h>

#include <exception>
#include <filesystem>

using namespace coursekit;

namespace {

bool holds_noncharacter(const ConfigNode& n) {
    if (n.is_scalar()) return utf8::first_noncharacter(n.scalar()) != 0;
    for (const auto& item : n.items())
        if (holds_noncharacter(item)) return true;
    for (const auto& [key, value] : n.entries())
        if (utf8::first_noncharacter(key) != 0 || holds_noncharacter(value)) return true;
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
    if (holds_noncharacter(tree)) {
        // yaml-cpp cannot write these back; the save must refuse rather than change them.
        const auto dir = std::filesystem::temp_directory_path() / "coursekit-fuzz-yaml";
        std::filesystem::create_directories(dir);
        try {
            save_yaml_file(dir / "config.yml", tree);
            fuzz::expect(false, "a tree with a noncharacter is refused");
        } catch (const ConfigError&) {
        }
        return 0;
    }
    const std::string saved = emit_yaml(tree);
    ConfigNode again;
    try {
        again = parse_yaml(saved, "config.yml");
    } catch (const ConfigError& e) {
        std::fprintf(stderr, "%s\n---\n%s\n", e.what(), saved.c_str());
        fuzz::expect(false, "a saved document reads back");
    }
    fuzz::expect(again == tree, "a saved document reads back equal");
    fuzz::expect(emit_yaml(again) == saved, "saving is stable");

    const ConfigReader reader(tree, "config.yml");
    try {
        settings::debug(reader);
        settings::request(reader);
        settings::auto_sign(reader);
        settings::info_texts(reader);
    } catch (const ConfigError&) {
    }
    try {
        PlatformSettings::from_tree(tree, "platform.yml");
    } catch (const ConfigError&) {
    }
    return 0;
}
