// What the fence adds to Landlock: a run that keeps no capability (as root too), that cannot
// change the files the next start trusts, and that is not started where the user's own secrets
// would be its working folder. Linux does the first two with prctl, capset and a user and mount
// namespace; elsewhere they do nothing and say so.
#pragma once

#ifndef _WIN32
#include <sys/stat.h>
#endif

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace coursekit::sys::lockdown {

struct Dropped {
    bool bounding = false;  // the bounding set emptied (needs CAP_SETPCAP, which only root has)
    int threads = 1;        // the process's threads; capabilities are each thread's own
    std::string why_not;    // when nothing could be dropped (not Linux)
};

// Drops every capability of the calling thread (effective, permitted, inheritable, ambient, and
// the bounding set where it may) and sets no-new-privileges, so that nothing it starts gains one
// back through set-user-ID or file capabilities. std::system_error at a step the kernel refuses.
Dropped drop_capabilities();

struct Binding {
    bool done = false;
    bool network = false;  // a network namespace of its own was entered too
    std::string why_not;   // when not done, in English
    std::vector<std::filesystem::path> bound;
    std::vector<std::filesystem::path> missing;
    std::vector<std::pair<std::filesystem::path, int>> unbound;  // the mount refused, with its errno
};

// Enters a user namespace (with this process's own ids) and a mount namespace of its own, and
// binds each of `paths` read-only onto itself: a folder with everything in it, a link at its
// target. Nothing can then write, replace (rename onto a bound file fails with EBUSY) or remove
// them from this process or any it starts. The process must be single-threaded. Not done where
// user namespaces are refused (why_not says how); a path whose mount is refused is listed in
// `unbound`; std::system_error when the namespace cannot be set up once entered. With
// `own_network`, a network namespace too where the kernel allows one (Binding::network).
Binding bind_read_only(const std::vector<std::filesystem::path>& paths, bool own_network = false);

// Whether this process may enter a user namespace, and with `with_network` a network namespace
// with it (tried in a child process, which then ends).
bool user_namespaces_allowed(bool with_network = false);

#ifndef _WIN32
// The owner of `st`'s file as the system knows it. In the namespace of bind_read_only an owner
// without an id there (root, for an ordinary user; any other user) shows as the overflow id; the
// bound files, everything in them and every folder above them keep the owner they had when the
// namespace was entered, so that who may change them is judged as outside.
uid_t owner_outside(const struct stat& st);
#endif

// Why `work` must not be the working folder plug-ins write in: it is `home`, /, an ancestor of
// either, a folder holding .ssh, .gnupg or a browser's profiles, or inside one of those. The
// reason is Chinese, for the user ("是主目录"); nullopt when the folder is fine.
std::optional<std::string> unsafe_working_folder(const std::filesystem::path& work, const std::filesystem::path& home);

// A copy of what the next start trusts, taken before any plug-in runs, to check against and put
// back afterwards where nothing stops a plug-in from writing (no namespace). A folder is kept
// with everything in it, a link as a link. Files up to `kept_bytes` keep their bytes; a larger
// one only its size and digest, and is removed when it has changed.
class Keepsake {
public:
    static constexpr std::uintmax_t kept_bytes = 16 * 1024 * 1024;

    static Keepsake take(const std::vector<std::filesystem::path>& paths);
    // Takes `path` anew (after the program itself has written it).
    void refresh(const std::filesystem::path& path);
    // Puts back what differs (changed, replaced, added, removed) and returns those paths.
    std::vector<std::filesystem::path> put_back() const;

    struct Entry {
        enum class Kind { missing, file, folder, link } kind = Kind::missing;
        std::string bytes;  // a file's, when kept; a link's target
        std::string digest;
        std::uintmax_t size = 0;
        std::filesystem::perms perms = std::filesystem::perms::none;
        bool kept = true;
    };

private:
    void record(const std::filesystem::path& path);
    std::vector<std::filesystem::path> roots_;
    std::map<std::filesystem::path, Entry> entries_;  // a folder sorts before what it holds
};

}  // namespace coursekit::sys::lockdown
