// Settings files on Windows: UTF-16 names at the API, UTF-8 in messages.
#include "AtomicFile.h"

#include "Yaml.h"
#include "system/Windows.h"

#include <coursekit/config.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <string>

namespace coursekit {
namespace fs = std::filesystem;
namespace {

std::string failed(const fs::path& path, const std::string& why) { return "无法写入 " + sys::utf8(path) + ": " + why; }

std::string last_error() { return sys::error_text(::GetLastError()); }

// A name beside `target` that no other save uses: the process, a counter and the clock.
std::wstring unique_name(const fs::path& target, std::wstring_view kind) {
    static std::atomic<unsigned> counter{0};
    return target.native() + L"." + std::wstring(kind) + L"-" + std::to_wstring(::GetCurrentProcessId()) + L"-" +
           std::to_wstring(counter.fetch_add(1)) + L"-" + std::to_wstring(::GetTickCount64());
}

// A temporary file beside `target`, removed again unless it was put in place.
class TempFile {
public:
    explicit TempFile(const fs::path& target) {
        for (int attempt = 0; attempt < 100; ++attempt) {
            path_ = unique_name(target, L"tmp");
            handle_.reset(
                ::CreateFileW(path_.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr));
            if (handle_.valid()) return;
            if (::GetLastError() != ERROR_FILE_EXISTS) break;
        }
        throw ConfigError(failed(target, "不能创建临时文件 (" + last_error() + ")"));
    }
    TempFile(const TempFile&) = delete;
    TempFile& operator=(const TempFile&) = delete;
    ~TempFile() {
        handle_.reset();
        if (!committed_) ::DeleteFileW(path_.c_str());
    }
    HANDLE handle() const { return handle_.get(); }
    const std::wstring& path() const { return path_; }
    // ReplaceFileW and MoveFileExW need the file closed; false with GetLastError set.
    bool close() { return ::CloseHandle(handle_.release()) != 0; }
    void committed() { committed_ = true; }

private:
    std::wstring path_;
    sys::Handle handle_;
    bool committed_ = false;
};

bool write_all(HANDLE file, std::string_view bytes) {
    while (!bytes.empty()) {
        const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), 1u << 30));
        DWORD written = 0;
        if (!::WriteFile(file, bytes.data(), chunk, &written, nullptr)) return false;
        if (written == 0) {
            ::SetLastError(ERROR_WRITE_FAULT);
            return false;
        }
        bytes.remove_prefix(written);
    }
    return true;
}

// The name a symbolic link leads to, for messages without the \\?\ of GetFinalPathNameByHandleW.
fs::path final_path(HANDLE file, const fs::path& link) {
    std::wstring name(MAX_PATH, L'\0');
    for (;;) {
        const DWORD n = ::GetFinalPathNameByHandleW(file, name.data(), static_cast<DWORD>(name.size()),
                                                    FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
        if (n == 0) throw ConfigError(failed(link, "无法解析它所链接的文件 (" + last_error() + ")"));
        if (n < name.size()) {
            name.resize(n);
            break;
        }
        name.resize(n);
    }
    if (name.starts_with(L"\\\\?\\UNC\\")) return L"\\\\" + name.substr(8);
    if (name.starts_with(L"\\\\?\\")) return name.substr(4);
    return name;
}

// The file that `link` names after every symbolic link is followed; `link` itself when it is
// none or does not exist yet.
fs::path file_behind(const fs::path& link) {
    const DWORD attributes = ::GetFileAttributesW(link.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0) return link;
    const sys::Handle self(::CreateFileW(link.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                         nullptr, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    FILE_ATTRIBUTE_TAG_INFO tag{};
    // Other reparse points (files kept in the cloud, deduplicated ones) are the file itself.
    if (!self.valid() || !::GetFileInformationByHandleEx(self.get(), FileAttributeTagInfo, &tag, sizeof tag) ||
        tag.ReparseTag != IO_REPARSE_TAG_SYMLINK)
        return link;
    const sys::Handle target(::CreateFileW(link.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                           nullptr, OPEN_EXISTING, 0, nullptr));
    if (!target.valid()) throw ConfigError(failed(link, "无法打开它所链接的文件 (" + last_error() + ")"));
    return final_path(target.get(), link);
}

// ReplaceFileW keeps the old file's attributes and access rules. Without a backup name it may
// fail having removed the old file (ERROR_UNABLE_TO_MOVE_REPLACEMENT); with one, the old file is
// either left alone or moved to the backup name, from where it is put back. False when the old
// file was gone already, so that the new one is simply moved in.
bool replace_existing(const fs::path& path, TempFile& tmp) {
    const std::wstring backup = unique_name(path, L"old");
    if (::ReplaceFileW(path.c_str(), tmp.path().c_str(), backup.c_str(), REPLACEFILE_IGNORE_MERGE_ERRORS, nullptr,
                       nullptr)) {
        tmp.committed();
        ::DeleteFileW(backup.c_str());  // the new file is in place; a backup left behind harms nothing
        return true;
    }
    const DWORD err = ::GetLastError();
    if (err == ERROR_FILE_NOT_FOUND) return false;
    if (err == ERROR_UNABLE_TO_MOVE_REPLACEMENT_2 &&
        !::MoveFileExW(backup.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
        throw ConfigError(failed(path, sys::error_text(err) + "；原来的文件现在名为 " +
                                           sys::narrow(fs::path(backup).filename().native()) + "，请把它改回原名"));
    throw ConfigError(failed(path, sys::error_text(err)));
}

}  // namespace

// Opened with every sharing mode, as an editor that keeps the file open expects; a folder opens
// too (FILE_FLAG_BACKUP_SEMANTICS), so that it can be named for what it is.
std::string read_settings_file(const fs::path& path) {
    const std::string name = sys::utf8(path);
    const sys::Handle file(::CreateFileW(path.c_str(), GENERIC_READ,
                                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                         FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    if (!file.valid()) {
        const DWORD err = ::GetLastError();
        if (err == ERROR_FILE_NOT_FOUND || err == ERROR_PATH_NOT_FOUND) {
            std::error_code ec;
            const fs::path folder = fs::absolute(path, ec).parent_path();
            throw MissingSettingsFile("找不到 " + sys::utf8(path.filename()) + "（在 " + sys::utf8(folder) +
                                      " 中查找）");
        }
        throw ConfigError("无法读取 " + name + ": " + sys::error_text(err));
    }
    if (::GetFileType(file.get()) != FILE_TYPE_DISK)
        throw ConfigError("无法读取 " + name + ": 不是普通文件（设备或管道），拒绝读取");
    BY_HANDLE_FILE_INFORMATION info{};
    if (!::GetFileInformationByHandle(file.get(), &info)) throw ConfigError("无法读取 " + name + ": " + last_error());
    if (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
        throw ConfigError("无法读取 " + name + ": 这是一个文件夹，不是文件");
    const auto too_large = [&] {
        return ConfigError("无法读取 " + name + ": 文件大于 " + std::to_string(max_settings_file >> 10) +
                           " KiB，不像是设置文件，拒绝读取");
    };
    const std::uint64_t size = (static_cast<std::uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
    if (size > max_settings_file) throw too_large();
    std::string bytes =
        read_bounded(static_cast<std::size_t>(size), max_settings_file, [&](char* into, std::size_t room) {
            DWORD n = 0;  // the file may grow while it is read
            if (!::ReadFile(file.get(), into, static_cast<DWORD>(room), &n, nullptr))
                throw ConfigError("无法读取 " + name + ": " + last_error());
            return static_cast<std::size_t>(n);
        });
    if (bytes.size() > max_settings_file) throw too_large();
    return bytes;
}

void replace_file(const fs::path& link, std::string_view text) {
    const fs::path path = file_behind(link);
    const DWORD attributes = ::GetFileAttributesW(path.c_str());
    // Checked first: ReplaceFileW is not sure to refuse a folder.
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY))
        throw ConfigError(failed(path, "这是一个文件夹，不是文件"));
    TempFile tmp(path);
    if (!write_all(tmp.handle(), text) || !::FlushFileBuffers(tmp.handle()) || !tmp.close())
        throw ConfigError(failed(path, last_error()));
    if (attributes != INVALID_FILE_ATTRIBUTES && replace_existing(path, tmp)) return;
    if (!::MoveFileExW(tmp.path().c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
        throw ConfigError(failed(path, last_error()));
    tmp.committed();
}

// A leftover's owner is not checked here yet: none is removed.
std::vector<fs::path> remove_save_leftovers(const fs::path&, std::chrono::system_clock::time_point) { return {}; }

}  // namespace coursekit
