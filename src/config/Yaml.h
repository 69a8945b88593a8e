// Reading and writing YAML settings files: the text of a tree and back, files with bounds.
#pragma once

#include <coursekit/config.h>

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

namespace coursekit {

// A settings file that does not exist; the message names the folder that was looked in.
class MissingSettingsFile : public ConfigError {
public:
    using ConfigError::ConfigError;
};

// How a plain (unquoted) scalar resolves under YAML 1.1's core types.
ConfigNode::Kind resolve_plain(std::string_view text);

// Parses one YAML document. `source` names the file in error messages.
ConfigNode parse_yaml(std::string_view text, const std::string& source);
// Block style, keys in tree order, UTF-8 as it is, quoting only where needed.
std::string emit_yaml(const ConfigNode& root);

// The largest settings file read; a larger one, or one that is not a regular file, is refused.
inline constexpr std::size_t max_settings_file = 1u << 20;
// The deepest node read, counted from the document (0); a deeper one is refused.
inline constexpr int max_nesting = 64;

// emit_yaml, held to the rules of reading: a ConfigError names the node nested too deep, the
// size of a text larger than max_settings_file, or the first key whose value would read back
// different. `source` names the file in the message.
std::string emit_checked(const ConfigNode& root, const std::string& source);

// Reads and parses a settings file, following links. Anchors and aliases are refused.
ConfigNode load_yaml_file(const std::filesystem::path& path);
// Replaces the file whole or not at all: temporary file, fsync, rename, fsync of the folder. A
// symbolic link is followed: the file it names is replaced, in that file's folder.
void save_yaml_file(const std::filesystem::path& path, const ConfigNode& root);

}  // namespace coursekit
