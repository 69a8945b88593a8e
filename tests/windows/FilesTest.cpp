// Saving and reading settings files on Windows: whole or not at all, under any folder name.
#include <coursekit/config.h>

#include "TempFolder.h"
#include "config/AtomicFile.h"
#include "config/Yaml.h"
#include "system/Windows.h"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <sstream>
#include <string>

namespace coursekit {
namespace {
namespace fs = std::filesystem;
using test::TempFolder;

void put(const fs::path& file, const std::string& bytes) {
    std::ofstream out(file, std::ios::binary);  // libstdc++ opens a wide path with _wfopen
    out << bytes;
    ASSERT_TRUE(out.good()) << sys::utf8(file);
}

std::string contents(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// The name of the file comes back in UTF-8: the folder's Chinese name must survive the trip.
std::string message_of(const std::function<void()>& action) {
    try {
        action();
    } catch (const ConfigError& e) {
        return e.what();
    }
    return "(no ConfigError)";
}

TEST(SavingFiles, WritesTheWholeFileAndLeavesNothingBeside) {
    const struct {
        const char* what;
        const char* folder;
        const char* file;
        const char* old;  // nullptr: no file before
    } cases[] = {
        {"a new file", "plain", "config.yml", nullptr},
        {"over an old file", "plain", "config.yml", "old: 1\n"},
        {"in a folder with a Chinese name", "设置 文件夹", "配置.yml", "旧: 1\n"},
        {"a new file in a folder with a Chinese name", "设置 文件夹", "配置.yml", nullptr},
    };
    for (const auto& c : cases) {
        const TempFolder folder(c.folder);
        const fs::path file = folder / c.file;
        if (c.old) put(file, c.old);
        replace_file(file, "新: 2\r\nnew: 2\n");
        EXPECT_EQ(contents(file), "新: 2\r\nnew: 2\n") << c.what;
        EXPECT_EQ(folder.names(), std::set<std::string>{c.file}) << c.what;
        replace_file(file, "");  // shorter than before: nothing of the old text stays
        EXPECT_EQ(contents(file), "") << c.what;
    }
}

// A failed save names the file and Windows' reason, keeps the old file as it was and leaves no
// temporary file behind.
TEST(SavingFiles, AFailedSaveKeepsTheOldFileWhole) {
    const auto nothing = [](const fs::path&) { return sys::Handle(); };
    const struct {
        const char* what;
        const char* target;  // in the test's folder
        // Makes the save fail; returns what must stay open while saving.
        std::function<sys::Handle(const fs::path& target)> prepare;
        const char* reason;
    } cases[] = {
        {"the target is a folder", "配置.yml",
         [](const fs::path& target) {
             fs::create_directory(target);
             return sys::Handle();
         },
         "这是一个文件夹"},
        {"the folder is missing", "不存在/配置.yml", nothing, "不能创建临时文件"},
        // An editor or a virus scanner holding the file open without letting it be deleted.
        {"another program holds the file", "配置.yml",
         [](const fs::path& target) {
             put(target, "old: 1\n");
             return sys::Handle(::CreateFileW(target.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                              OPEN_EXISTING, 0, nullptr));
         },
         ")"},  // the end of Windows' reason with its code: "... (5)"
    };
    for (const auto& c : cases) {
        const TempFolder folder("保存失败");
        const fs::path target = folder / c.target;
        const sys::Handle held = c.prepare(target);
        const auto before = folder.names();
        const std::string message = message_of([&] { replace_file(target, "new: 2\n"); });
        EXPECT_NE(message.find("无法写入 " + sys::utf8(target) + ": "), std::string::npos) << c.what << ": " << message;
        EXPECT_NE(message.find(c.reason), std::string::npos) << c.what << ": " << message;
        EXPECT_EQ(folder.names(), before) << c.what;
        if (fs::is_regular_file(target)) {
            EXPECT_EQ(contents(target), "old: 1\n") << c.what;
        }
    }
}

TEST(SettingsFile, ReadsAndRefusesUnderAChineseFolderName) {
    const TempFolder folder("课程 设置");
    const fs::path file = folder / "配置.yml";
    put(file, "\xEF\xBB\xBFUserData:\n  name: 张三\n");
    const ConfigNode tree = load_yaml_file(file);
    ASSERT_NE(tree.find("UserData"), nullptr);
    EXPECT_EQ(tree.find("UserData")->find("name")->scalar(), "张三");

    const struct {
        const char* what;
        std::function<fs::path()> prepare;
        const char* expected;  // besides the file's or the folder's name
    } cases[] = {
        {"missing", [&] { return folder / "没有.yml"; }, "找不到 没有.yml（在 "},
        {"a folder",
         [&] {
             fs::create_directory(folder / "文件夹.yml");
             return folder / "文件夹.yml";
         },
         "这是一个文件夹"},
        {"too large",
         [&] {
             put(folder / "大.yml", std::string(max_settings_file + 1, '#'));
             return folder / "大.yml";
         },
         "文件大于 1024 KiB"},
        {"not YAML",
         [&] {
             put(folder / "坏.yml", "a: [\n");
             return folder / "坏.yml";
         },
         "YAML 格式错误"},
    };
    for (const auto& c : cases) {
        const fs::path path = c.prepare();
        const std::string message = message_of([&] { load_yaml_file(path); });
        EXPECT_NE(message.find(c.expected), std::string::npos) << c.what << ": " << message;
        EXPECT_NE(message.find(sys::utf8(folder.path())), std::string::npos) << c.what << ": " << message;
    }
}

}  // namespace
}  // namespace coursekit
