// The program's side of the configuration store: reading config.yml, the one sequence that saves
// it, and the sealed cookie inside it.
#pragma once

#include <coursekit/config.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace coursekit::store {

// Reads config.yml (or `file`); a missing one fails with what to do about it.
ConfigNode load_file(const std::filesystem::path& file = GloConfig::file_name);

// The one way the program writes config.yml (save and leave, run, GloConfig::release_yaml_data):
// `cookie`, when given, sealed into UserData -> cookie; otherwise a cookie that was put there in
// the clear since the file was read is sealed. Then the document is checked against everything
// the next start applies to it and replaces the file found at start. SealError leaves tree and
// file as they were; ConfigError leaves the file as it was (a cookie sealed into the tree stays).
// The tree is `tree`, written to `file`; the overload without them saves the current session's
// tree to its config.yml.
void save(ConfigNode& tree, const std::filesystem::path& file, std::optional<std::string_view> cookie);
void save(std::optional<std::string_view> cookie = std::nullopt);

// The checks of save, then `tree` written to `file`: for a tree other than the run's (`--forget`
// changes the file without starting a run). ConfigError leaves the file as it was.
void save_tree(const ConfigNode& tree, const std::filesystem::path& file);

// GloConfig → plugins (whether the fence is up, and each entry's grants) as config.yml had it
// in `tree` when hold_plugin_settings was called, right after the start read it. The fence takes its
// keys from here and every save writes it back, so that nothing a run puts into the tree decides
// how the next start is fenced. A tree that holds only that key (a null one when the file had
// none); when nothing is held (`confine: false`, tools, tests), `tree`, the run's own.
void hold_plugin_settings(const ConfigNode& tree);
const ConfigNode& plugin_settings_as_read(const ConfigNode& tree);

// Called after each save has replaced the file (the front end keeps what it last wrote).
void on_saved(std::function<void()> callback);

// The saved cookie string of `tree`: unsealed when sealed, as it stands when in the clear, empty
// when none. Throws SealError for a sealed value that cannot be unsealed. Without the tree, the
// current session's.
std::string saved_cookie(const ConfigNode& tree);
std::string saved_cookie();
// Sets UserData -> cookie of `tree` (the current session's without it) to the sealed form of
// `cookie` (empty stays empty).
void set_saved_cookie(ConfigNode& tree, std::string_view cookie);
void set_saved_cookie(std::string_view cookie);

}  // namespace coursekit::store
