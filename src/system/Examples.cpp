#include "Examples.h"

#include "PathText.h"

#include <array>
#include <filesystem>
#include <optional>
#include <system_error>

namespace coursekit::sys {
namespace {

namespace fs = std::filesystem;

fs::path program_dir() {
#ifdef _WIN32
    std::array<wchar_t, 32768> name{};
    const DWORD n = GetModuleFileNameW(nullptr, name.data(), static_cast<DWORD>(name.size()));
    return n == 0 || n == name.size() ? fs::path() : fs::path(std::wstring(name.data(), n)).parent_path();
#else
    std::error_code error;
    const fs::path self = fs::read_symlink("/proc/self/exe", error);
    return error ? fs::path() : self.parent_path();
#endif
}

bool is_file(const fs::path& p) {
    std::error_code error;
    return fs::is_regular_file(p, error);
}

struct Layout {
    fs::path examples;
    std::string guide;
    std::string notices;  // empty when this layout has none of its own
};

// What a file of `dir` is called, when it is there.
std::string if_there(const fs::path& dir, const char* name) { return is_file(dir / name) ? path_text(dir / name) : ""; }

// The first layout whose config.example.yml is there.
std::optional<Layout> layout() {
    const fs::path bin = program_dir();
    if (bin.empty()) return std::nullopt;
    const fs::path installed = bin.parent_path() / "share" / "coursekit";
    if (is_file(installed / "config.example.yml"))
        return Layout{installed, "man coursekit",
                      if_there(bin.parent_path() / "share" / "doc" / "coursekit", "copyright")};
    for (const fs::path& dir : {bin.parent_path(), bin})
        if (is_file(dir / "config.example.yml")) {
            // the unpacked zip's or tarball's; a build of the source tree has the copyright that
            // the packages would carry, in its build folder
            std::string notices = if_there(dir, "NOTICES.txt");
            if (notices.empty()) notices = if_there(bin / "debian", "copyright");
            for (const char* readme : {"README-windows.txt", "README.txt", "README.md"})
                if (is_file(dir / readme)) return Layout{dir, path_text(dir / readme), notices};
            return Layout{dir, "README", notices};
        }
    return std::nullopt;
}

std::string example_name(const std::string& file_name) {
    const auto dot = file_name.rfind('.');
    return file_name.substr(0, dot) + ".example" + file_name.substr(dot);
}

}  // namespace

std::string example_copy_command(const std::string& file_name) {
    const auto found = layout();
    const std::string example = found ? path_text(found->examples / example_name(file_name)) : example_name(file_name);
#ifdef _WIN32
    return "copy \"" + example + "\" " + file_name;  // cmd's, and a folder's name may hold blanks
#else
    return "cp " + example + " " + file_name;
#endif
}

std::string guide() {
    const auto found = layout();
    return found ? found->guide : "README";
}

std::string notices() {
    const auto found = layout();
    if (found && !found->notices.empty()) return found->notices;
    return "程序所附的 NOTICES.txt";  // a program moved away from what it came with
}

}  // namespace coursekit::sys
