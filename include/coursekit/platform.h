// The service settings of the course platform, read from platform.yml.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace coursekit {

class ConfigNode;

struct PlatformSettings {
    static constexpr const char* file_name = "platform.yml";

    struct Hosts {
        std::string passport;
        std::string portal;
        std::string personal_space;
        std::string course;
        std::string statistics;
        std::string study_log;
    } hosts;
    std::string login_key;
    std::string login_path;
    std::string chapter_block_class;
    std::string course_list_filter_key;
    std::optional<std::filesystem::path> ca_file;  // absolute once loaded

    // Reads and checks the file; a missing file or key, or a wrong value, fails with ConfigError.
    static PlatformSettings load(const std::filesystem::path& file = file_name);
    // The same checks on a tree already read; `source` names it in messages.
    static PlatformSettings from_tree(const ConfigNode& tree, const std::string& source);
};

// The settings in force, set by the request layer's initialisation.
const PlatformSettings& platform();

}  // namespace coursekit
