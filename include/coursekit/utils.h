// The request layer with its one shared session, the page helpers and the password cipher.
#pragma once

#include <coursekit/headers.h>
#include <coursekit/settings.h>

#include <filesystem>
#include <memory>

namespace coursekit {

class RequestLayer {
public:
    // Reads the layer's own settings from config.yml (not through the store) and creates the
    // shared session. Runs once, first thing at start.
    static void init(const std::filesystem::path& config_file = GloConfig::file_name);
    static RequestLayer& instance();

    const settings::Request& settings() const { return settings_; }

private:
    explicit RequestLayer(settings::Request s) : settings_(std::move(s)) {}
    settings::Request settings_;
    static inline std::unique_ptr<RequestLayer> instance_;
};

}  // namespace coursekit
