// Comparing a tree with the tree its saved text reads back as.
#pragma once

#include <coursekit/config.h>

#include <optional>
#include <string>

namespace coursekit {

// Where `after` first differs from `before`: the key path and how, in Chinese, or nothing when
// they are equal. `path` is the key path of the two nodes ("" for the document).
std::optional<std::string> first_difference(const ConfigNode& before, const ConfigNode& after, const std::string& path);

}  // namespace coursekit
