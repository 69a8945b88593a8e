// Staging on Windows: UTF-16 names at the API, no links (making one needs a right that an
// ordinary account lacks), no git sources (Windows has no git program to rely on).
#include "PluginSourceOs.h"

#include <coursekit/console.h>

#include "system/PathText.h"
#include "system/Windows.h"

#include <archive.h>
#include <archive_entry.h>

#include <algorithm>
#include <cctype>

namespace coursekit::front::detail {
namespace fs = std::filesystem;
namespace {

std::string shown(const std::string& text) { return printable_inline(text); }

bool is_device_name(std::string part) {
    part = part.substr(0, part.find('.'));
    while (!part.empty() && part.back() == ' ') part.pop_back();  // "NUL .txt" is NUL too
    for (auto& c : part) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    if (part == "CON" || part == "PRN" || part == "AUX" || part == "NUL" || part == "CONIN$" || part == "CONOUT$")
        return true;
    return part.size() == 4 && (part.starts_with("COM") || part.starts_with("LPT")) && part[3] >= '1' && part[3] <= '9';
}

}  // namespace

void check_member_path(const std::string& path) {
    std::size_t start = 0;
    while (start <= path.size()) {
        const std::size_t end = std::min(path.find('/', start), path.size());
        const std::string part = path.substr(start, end - start);
        // Windows drops a name's trailing dots and blanks (".. " would be ".."), takes ":" for a
        // stream of another file, and opens a device for CON, NUL and the like.
        if (!part.empty() && (part.back() == '.' || part.back() == ' '))
            throw SourceError("压缩包中的 " + shown(path) +
                              " 的名称以点或空格结尾，Windows 会把它改成另一个名称，已拒绝");
        if (part.find_first_of(":*?\"<>|") != std::string::npos ||
            std::any_of(part.begin(), part.end(), [](char c) { return static_cast<unsigned char>(c) < 0x20; }))
            throw SourceError("压缩包中的 " + shown(path) + " 含有 Windows 文件名不允许的字符，已拒绝");
        if (is_device_name(part)) throw SourceError("压缩包中的 " + shown(path) + " 是 Windows 的设备名，已拒绝");
        start = end + 1;
    }
}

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
