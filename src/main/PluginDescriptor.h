// What every form of native plug-in shares once its library is loaded: the descriptor that its
// entry point gives, checked, as a FunctionPlugin.
#pragma once

#include "Plugins.h"

#include <coursekit/plugin.h>

#include <memory>
#include <stdexcept>
#include <string>

namespace coursekit::front {

// An entry that cannot be loaded; the text names it and says why, for the user log.
class PluginError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

using EntryPoint = const Plugin* (*)();

// Calls the entry point of entry `name` and checks what it gives: a descriptor, of this ABI,
// with a name. PluginError otherwise.
std::unique_ptr<FunctionPlugin> describe(EntryPoint entry_point, const std::string& name);

}  // namespace coursekit::front
