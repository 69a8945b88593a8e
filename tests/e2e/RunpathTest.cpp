// No binary the build makes looks for libraries in a folder that depends on where it is run:
// the dynamic loader takes an empty RPATH or RUNPATH element for the working folder, and any
// other relative one as relative to it.
#include "support/Process.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <elf.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <sstream>

namespace coursekit {
namespace {
using namespace test;
namespace fs = std::filesystem;

// An executable or shared library, not an object file.
bool is_linked_elf(const fs::path& file) {
    Elf64_Ehdr header{};  // e_ident and e_type lie alike in the 32-bit header
    std::ifstream in(file, std::ios::binary);
    if (!in.read(reinterpret_cast<char*>(&header), EI_NIDENT + sizeof header.e_type)) return false;
    if (std::memcmp(header.e_ident, ELFMAG, SELFMAG) != 0) return false;
    const bool little = header.e_ident[EI_DATA] == ELFDATA2LSB;
    const auto* type = reinterpret_cast<const unsigned char*>(&header.e_type);
    const unsigned value = little ? type[0] | type[1] << 8 : type[1] | type[0] << 8;
    return value == ET_EXEC || value == ET_DYN;
}

std::vector<fs::path> linked_elf_files(const fs::path& root) {
    std::vector<fs::path> found;
    for (const auto& entry : fs::recursive_directory_iterator(root, fs::directory_options::skip_permission_denied))
        if (entry.is_regular_file() && !entry.is_symlink() && is_linked_elf(entry.path()))
            found.push_back(entry.path());
    return found;
}

// The RPATH and RUNPATH values of `file` as readelf shows its dynamic section.
std::vector<std::string> search_paths(const fs::path& file) {
    const auto r = run_program(COURSEKIT_READELF, {.args = {"-d", "-W", file.string()}});
    EXPECT_EQ(r.exit_code, 0) << file << ": " << r.err;
    std::vector<std::string> values;
    std::istringstream lines(r.out);
    for (std::string line; std::getline(lines, line);) {
        if (line.find("(RPATH)") == std::string::npos && line.find("(RUNPATH)") == std::string::npos) continue;
        const auto open = line.find('['), close = line.rfind(']');
        if (open != std::string::npos && close != std::string::npos && close > open)
            values.push_back(line.substr(open + 1, close - open - 1));
    }
    return values;
}

// An element is safe when it is absolute or starts at the binary's own folder.
bool anchored(std::string_view element) {
    for (std::string_view origin : {"$ORIGIN", "${ORIGIN}"})
        if (element.starts_with(origin) && (element.size() == origin.size() || element[origin.size()] == '/'))
            return true;
    return element.starts_with('/');
}

// "file: value" for each binary under `root` with an element that is not anchored.
std::vector<std::string> loose_search_paths(const fs::path& root) {
    std::vector<std::string> loose;
    for (const auto& file : linked_elf_files(root))
        for (const auto& value : search_paths(file)) {
            std::vector<std::string_view> elements;
            for (std::size_t start = 0;;) {
                const auto colon = value.find(':', start);
                elements.push_back(std::string_view(value).substr(start, colon - start));
                if (colon == std::string::npos) break;
                start = colon + 1;
            }
            if (!std::all_of(elements.begin(), elements.end(), anchored))
                loose.push_back(fs::relative(file, root).string() + ": [" + value + "]");
        }
    return loose;
}

TEST(SearchPaths, NoBinaryOfTheBuildTreeLooksInTheWorkingFolder) {
    const auto binaries = linked_elf_files(build_dir());
    ASSERT_THAT(binaries, ::testing::Contains(build_dir() / "coursekit"));
    EXPECT_THAT(loose_search_paths(build_dir()), ::testing::IsEmpty());
}

TEST(SearchPaths, NoInstalledBinaryLooksInTheWorkingFolder) {
    TempDir prefix;
    const auto installed =
        run_program(COURSEKIT_CMAKE, {.limit = std::chrono::seconds(300),
                                      .args = {"--install", build_dir().string(), "--prefix", prefix.path().string()}});
    ASSERT_EQ(installed.exit_code, 0) << installed.out << installed.err;
    ASSERT_THAT(linked_elf_files(prefix.path()), ::testing::Contains(prefix / "bin" / "coursekit"));
    EXPECT_THAT(loose_search_paths(prefix.path()), ::testing::IsEmpty());
}

}  // namespace
}  // namespace coursekit
