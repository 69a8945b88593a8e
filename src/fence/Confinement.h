// The fence around the plug-ins as this program sets it: what stays reachable (system files,
// the working folder, a temporary folder of the run, what the user grants in config.yml), when
// it goes up, and how a plug-in that hits it is told.
#pragma once

#include "main/Plugins.h"
#include "session/Session.h"

#include <coursekit/classis/UserLogger.h>
#include <coursekit/config.h>
#include <coursekit/service.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace coursekit::front {

// What the fence is set from, as start-up resolved it: the run's files, the platform's settings
// and the tree read from config.yml (whose GloConfig → plugins counts only when none was held).
struct FenceInputs {
    const RunFiles& files;
    const PlatformSettings& platform;
    const ConfigNode& config;
};

// The inputs of `session`, which must have its request layer.
FenceInputs fence_inputs(Session& session);

// Checks GloConfig → plugins: `confine` a boolean, each entry's `read` and `write` lists of
// paths. ConfigError otherwise, naming the key.
void check_plugin_settings(const ConfigReader& config);

// Right after config.yml is read: with the fence wanted, its keys (GloConfig → plugins) are held
// as read, for the fence and for every save; with `confine: false` a run may change them.
void hold_fence_settings(const ConfigNode& tree);

// Ends the start when the working folder is one where plug-ins must not write (the home folder,
// /, an ancestor of either, a folder of keys or of a browser's profiles), with the sentence that
// says what to do instead; nothing with `confine: false` (as held, or in `tree`), nor on Windows.
void check_working_folder(const RunFiles& files, const ConfigNode& tree);

// After the run: puts back what a plug-in changed of the files the next start trusts, where the
// fence could not keep them read-only, and says what it put back.
void put_back_trusted_files(const UserLogger& log);

// Puts the fence up before any plug-in's code runs (a library's constructors run as it loads, a
// Python module's code as it is read), once everything the program itself needs is open: the
// seal key is read (made first, so that a later save can seal) and, when `functions` holds a
// Python entry, the interpreter is started. The grants of the entries of `functions` (or of
// `only`) together are what the fence lets through beyond the program's own needs. Nothing
// happens with `confine: false`, on a second call, or on a kernel without Landlock (said once on
// the developer log).
void confine_plugins(const FenceInputs& in, const std::optional<std::string>& only, const UserLogger& log);

// Whether confine_plugins has been called: from then on plug-ins may load, and the program
// reads nothing more of the user's files than they may.
bool plugins_admitted();

// The run's private folder for temporary files, made on first use; behind the fence the plug-ins
// get it as TMPDIR, and what is in it goes at the end of the run. On Windows, which has no
// fence, the user's own temporary folder.
std::filesystem::path run_temporary_folder();

// For a failure of the plug-in of `entry` that the fence may have caused (a permission refusal):
// the sentence that says so and which setting grants the path; empty otherwise.
std::string fence_hint(const std::string& failure, const std::string& entry);

// The detail screen's line of what the plug-in of `entry` asks for and whether it is granted,
// its paths compared as the fence set from `in` takes them; empty when it asks for nothing.
std::string needs_text(const PluginNeeds& needs, const std::string& entry, const FenceInputs& in);

// Fences this process (a child made for the purpose) to read a plug-in in `staged` and nothing
// else: system files, Python's, `staged` read-only, nothing writable, no TCP connection. False
// when the kernel cannot do all of it (no Landlock; no TCP limit before ABI 4 unless
// `network_cut`, a network namespace of its own), and on Windows: then no plug-in code may run
// here.
bool confine_reader(const std::filesystem::path& staged, bool network_cut);

// For --version: whether this kernel lets plug-ins be confined, and at which Landlock ABI.
std::string confinement_line();

}  // namespace coursekit::front
