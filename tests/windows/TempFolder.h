// A folder of its own under %TEMP% for one test, removed with everything in it.
#pragma once

#include "system/Windows.h"

#include <filesystem>
#include <set>
#include <string>
#include <string_view>

namespace coursekit::test {

class TempFolder {
public:
    // `name` is UTF-8, so that a test can ask for a Chinese one.
    explicit TempFolder(std::string_view name) {
        wchar_t temp[MAX_PATH + 1];
        const DWORD n = ::GetTempPathW(MAX_PATH + 1, temp);
        const std::wstring unique =
            L"coursekit-" + std::to_wstring(::GetCurrentProcessId()) + L"-" + std::to_wstring(counter()++) + L"-";
        path_ = std::filesystem::path(std::wstring(temp, n)) / (unique + sys::widen(name));
        std::filesystem::create_directories(path_);
    }
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;
    ~TempFolder() {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }

    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(std::string_view utf8_name) const { return path_ / sys::path_from_utf8(utf8_name); }

    // The names in the folder, as UTF-8.
    std::set<std::string> names() const {
        std::set<std::string> out;
        for (const auto& entry : std::filesystem::directory_iterator(path_))
            out.insert(sys::utf8(entry.path().filename()));
        return out;
    }

private:
    static unsigned& counter() {
        static unsigned n = 0;
        return n;
    }
    std::filesystem::path path_;
};

}  // namespace coursekit::test
