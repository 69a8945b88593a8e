// What staging a plug-in asks of the operating system, in PluginSourcePosix.cpp and
// PluginSourceWindows.cpp: an archive opened by its name, its members' names, a member's file
// written where nothing is yet, a member that is a link, and a git repository's tree.
#pragma once

#include "PluginSource.h"

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

struct archive;
struct archive_entry;

namespace coursekit::front::detail {

// Opens `file` for reading with `a`; libarchive's status.
int open_archive_file(archive* a, const std::filesystem::path& file);

// Refuses a member's path (relative, without "..") that the system would write elsewhere than
// it says, or not as a file of the plug-in.
void check_member_path(const std::string& path);

// A member's name, or what its link or hard link names, as UTF-8; empty for none.
enum class EntryName { path, symlink, hardlink };
std::string entry_name(archive_entry* e, EntryName which);

// Writes the pieces `next` gives, until an empty one, into a new file at `file`: never over
// another member of the same name, nor through a link an earlier member made.
void write_new_file(const std::filesystem::path& file, const std::string& member,
                    const std::function<std::string_view()>& next);

// Makes the member `member` at `at` a link to `target`, which was checked to stay inside.
void make_link(const std::filesystem::path& at, const std::string& target, const std::string& member);

// Puts the tree of the repository `url` at `rev` into `staged`, with `work` for what it needs
// on the way.
void stage_git(const std::string& url, const std::string& rev, const std::filesystem::path& work, Staged& staged);

// Unpacks the zip or tar `file` (plain or gzip) into the folder `into`, refusing what would
// leave it (PluginSource.cpp).
void extract_archive(const std::filesystem::path& file, const std::filesystem::path& into);

}  // namespace coursekit::front::detail
