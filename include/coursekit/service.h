// The service settings of the course platform, read from platform.yml.
#pragma once

#include <coursekit/export.h>

#include <filesystem>
#include <optional>
#include <string>

namespace coursekit {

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
};

// The settings in force, set by the request layer's initialisation.
COURSEKIT_API const PlatformSettings& platform();

}  // namespace coursekit
