// Where `coursekit plugin add` and `update` take a plug-in from: a file, a folder, an archive,
// an https URL of one of these, or a git repository at a revision. Everything is put into a
// folder of its own first, each member checked to stay inside it.
#pragma once

#include "net/Waiting.h"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>

namespace coursekit::front {

// A source that cannot be used; the text says why, for the user.
class SourceError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

inline constexpr std::uintmax_t max_plugin_file = 16u << 20;   // one file of a plug-in
inline constexpr std::uintmax_t max_plugin_total = 64u << 20;  // all of them, and a download
inline constexpr std::size_t max_plugin_members = 10000;

// A folder made for one installation, removed with everything in it when this ends.
class StagingFolder {
public:
    explicit StagingFolder(const std::filesystem::path& beside);
    ~StagingFolder();
    StagingFolder(const StagingFolder&) = delete;
    StagingFolder& operator=(const StagingFolder&) = delete;
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

struct Staged {
    std::unique_ptr<StagingFolder> folder;  // holds `entry` and nothing else
    std::string entry;                      // the entry's name, as it goes into functions/
    std::string source;                     // as given
    std::string revision;                   // a git commit, or "sha256:" and the digest of what came
};

// Fetches `source` into a new folder beside `functions`. `ca_certificates`: PEM to trust for
// https besides the system's (the service settings' CA file), or null; `waits`: told of the
// wait for a download, or null. Throws SourceError.
Staged stage_source(const std::string& source, const std::filesystem::path& functions,
                    std::shared_ptr<const std::string> ca_certificates, const WaitReporter* waits);

// Whether the URL `url` carries a user part (https://name:password@host/…): a password or token
// there would be shown and written into the lock in the clear, so such a URL is refused.
bool has_user_part(const std::string& url);

// Whether `source` names a git repository at a revision (URL@REV, the URL ending in .git).
bool is_git_source(const std::string& source);

// The kind of entry `name` is, by its name: a .py, a library, or a folder (anything else).
bool is_entry_file_name(const std::string& name);

}  // namespace coursekit::front
