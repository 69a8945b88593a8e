// Whether anyone but the user and root could change a file, or a folder on its way: the rule
// for what decides what this program runs or where it sends the user's secrets (the seal key,
// plug-in code, the service settings and the CA file they name).
#pragma once

#ifdef _WIN32
#error "system/Trust.h is for POSIX systems"
#endif

#include "Files.h"

#include <sys/stat.h>
#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>

namespace coursekit::sys {

// What lets another user change `path`: it is theirs, or others may write it.
struct Distrust {
    enum class Why { other_owner, writable } why;
    std::filesystem::path path;  // the file or folder at fault
    bool folder = false;
    uid_t owner = 0;
    mode_t mode = 0;
};

// A file or folder is trusted when it is the user's or root's and neither group nor others may
// write it: its owner may always make it writable, whoever may write it may put anything there,
// and root can do either anyway.
std::optional<Distrust> distrust_of(const struct stat& st, const std::filesystem::path& path);

// Whoever can write a folder on the way can put a file of their own in its place. So every folder
// from `folder` (open as `folder_fd`, named `name`) up to the home folder, or to / outside it, must
// be trusted, except that a root-owned sticky folder above the first (/tmp) may be writable: there
// others cannot rename or remove what is not theirs. The walk goes by "..", from the folder that
// was opened, so it checks the folders in use. A folder that cannot be opened on the way is
// reported by errno in `unreadable`.
struct FolderWalk {
    std::optional<Distrust> distrust;
    std::optional<std::pair<std::filesystem::path, int>> unreadable;  // the folder and errno
};
FolderWalk walk_folders(int folder_fd, const std::filesystem::path& name);

// A file opened for reading through the folders its real path names, each opened without
// following a link, and the last of those folders: what is checked on these descriptors is what
// gets read, whatever happens to the names meanwhile. `error` is the errno of what failed (the
// file then is -1): ENOENT for a file that is not there, ELOOP for a link put in on the way.
struct ResolvedFile {
    FileDescriptor folder;
    FileDescriptor file;
    std::filesystem::path real;  // the path after every link, as resolved before opening
    int error = 0;
};
ResolvedFile open_resolved(const std::filesystem::path& path);

// "用户 name（uid N）"
std::string user_text(uid_t uid);
// The user's login name, or the uid as text.
std::string my_name();

}  // namespace coursekit::sys
