// Reading a plug-in's descriptor without running its code in this process: a child behind the
// fence loads it and hands back its fields, which are then untrusted text.
#pragma once

#include "Plugins.h"

#include <filesystem>
#include <optional>
#include <string>

namespace coursekit::front {

struct ProbeResult {
    bool read = false;    // the child loaded the entry and gave its fields
    bool failed = false;  // the plug-in's own failure: it would not load, crashed or did not finish
    std::string problem;  // why not: the loader's sentence, or why the child could not run it
    std::string disName, author, description;  // bounded and made printable
    PluginNeeds needs;
};

// Loads entry `entry` of `folder` in a child with no network and nothing writable, and reads its
// descriptor. Never throws for what the plug-in does; the child is ended after a time limit.
ProbeResult probe_plugin(const std::filesystem::path& folder, const std::string& entry);

}  // namespace coursekit::front
