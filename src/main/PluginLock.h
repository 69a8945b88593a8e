// The record of installed plug-ins: functions/plugins.lock, with where each entry came from and
// the SHA-256 of every one of its files, and the check of an entry against it at every start.
#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace coursekit::front {

// The lock's name in functions/: never an entry of its own.
inline constexpr const char* lock_file_name = "plugins.lock";

// Whether `name` can name an entry: one component of a path in functions/, never "." or "..", the
// lock itself or anything that reaches out of the folder on this system ("a/b", and on Windows
// "a\\b" or "C:b").
bool is_entry_name(const std::string& name);

// The files of an entry by their path inside it ("/"-separated; a file entry is its own name),
// each with the SHA-256 of its bytes in lower-case hex (a link: "link:" and its target).
using FileDigests = std::map<std::string, std::string>;

struct LockedEntry {
    std::string source;    // as the user gave it to `coursekit plugin add`
    std::string revision;  // a git commit, or "sha256:" and the digest of what was fetched
    FileDigests files;
};

struct Lock {
    std::map<std::string, LockedEntry> entries;
};

// The copy that decides: a plug-in may write functions/ behind the fence, so the lock is also kept
// where the fence lets nothing write (beside the seal key), and that copy is read when it is
// there. Throws std::runtime_error, naming the file, for a lock that cannot be read.
Lock read_lock(const std::filesystem::path& functions);
// Writes both copies, each replaced whole.
void write_lock(const std::filesystem::path& functions, const Lock& lock);

// The digests of every file of the entry at `path`; __pycache__ folders are Python's, not the
// entry's. Throws std::runtime_error for a file that cannot be read.
FileDigests digest_entry(const std::filesystem::path& path);

// SHA-256 of `bytes` in lower-case hex.
std::string sha256_hex(const std::string& bytes);

// How an entry's files stand against the lock.
struct PinCheck {
    enum class State { matches, changed, not_pinned } state = State::not_pinned;
    std::vector<std::string> changed, added, missing;  // paths inside the entry
};
PinCheck check_pin(const Lock& lock, const std::filesystem::path& functions, const std::string& entry);

// The sentence for a pinned entry whose files changed, with the way on.
std::string changed_text(const std::string& entry, const PinCheck& check);

// What the loaders check before an entry's code is opened: the lock, or why it could not be read.
struct LoadingLock {
    std::optional<Lock> lock;
    std::string problem;  // a lock that is there but cannot be read: then no entry loads
};
// The copy beside the seal key is out of the fence's reach, for reading too: it is read before the
// fence goes up (hold_lock) and that reading is what the loaders then use.
LoadingLock lock_for_loading(const std::filesystem::path& functions);
void hold_lock(const std::filesystem::path& functions);

// Throws the loader's PluginError when `entry` is pinned and its files changed, or the lock
// cannot be read (what is pinned is not known then, so nothing is taken as unchanged).
void refuse_changed(const LoadingLock& lock, const std::filesystem::path& functions, const std::string& entry);

// The same for the code that is about to load, as the loader read it from the descriptor that it
// loads: `bytes` of the entry's file `file` ("/"-separated inside it; a file entry's own name).
// The check by path comes before the file is opened, and the file may have been swapped since.
void refuse_changed_code(const LoadingLock& lock, const std::string& entry, const std::string& file,
                         const std::string& bytes);

}  // namespace coursekit::front
