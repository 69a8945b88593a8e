// Staging on Windows: UTF-16 names at the API, no links (making one needs a right that an
// ordinary account lacks), no git sources (Windows has no git program to rely on).
#include "PluginSourceOs.h"

#include <coursekit/console.h>

#include "system/PathText.h"
#include "system/Windows.h"

#include <archive.h>
#include <archive_entry.h>

#include <algorithm>

namespace coursekit::front::detail {
namespace fs = std::filesystem;
namespace {

std::string shown(const std::string& text) { return printable_inline(text); }

}  // namespace

int open_archive_file(archive* a, const fs::path& file) {
    return archive_read_open_filename_w(a, file.c_str(), 1 << 16);
}

std::string entry_name(archive_entry* e, EntryName which) {
    // libarchive keeps names as UTF-16 here; its UTF-8 form may be missing.
    const wchar_t* name = which == EntryName::path      ? archive_entry_pathname_w(e)
                          : which == EntryName::symlink ? archive_entry_symlink_w(e)
                                                        : archive_entry_hardlink_w(e);
    return name ? sys::narrow(name) : "";
}

void write_new_file(const fs::path& file, const std::string& member, const std::function<std::string_view()>& next) {
    // CREATE_NEW: nothing of that name may be there yet, whatever its case.
    const sys::Handle handle(
        ::CreateFileW(file.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!handle.valid()) throw SourceError("无法写入 " + shown(member) + "（压缩包中有同名的两项？）");
    for (std::string_view piece = next(); !piece.empty(); piece = next())
        while (!piece.empty()) {
            const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(piece.size(), 1u << 30));
            DWORD written = 0;
            if (!::WriteFile(handle.get(), piece.data(), chunk, &written, nullptr) || written == 0)
                throw SourceError("无法写入 " + shown(sys::path_text(file)) + ": " + sys::error_text(::GetLastError()));
            piece.remove_prefix(written);
        }
}

void make_link(const fs::path&, const std::string&, const std::string& member) {
    throw SourceError("压缩包中的 " + shown(member) + " 是链接，Windows 上不能安装链接，已拒绝");
}

void stage_git(const std::string& url, const std::string& rev, const fs::path&, Staged&) {
    throw SourceError("Windows 版的 coursekit 不能从 git 仓库安装（" + shown(url + "@" + rev) +
                      "）；请改用文件、压缩包或 https 地址");
}

}  // namespace coursekit::front::detail
