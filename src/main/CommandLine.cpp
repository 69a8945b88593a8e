#include "CommandLine.h"
#include "config/Store.h"
#include "config/Yaml.h"

#include "system/PathText.h"

#include <coursekit/config.h>
#include <coursekit/console.h>

#include <cstdio>
#include <filesystem>

namespace coursekit::front {
namespace {

constexpr const char* usage_text =
    R"(用法: coursekit [选项]

在线课程平台单个学生账号的控制台程序：登录账号（手机号和密码，或浏览器的 Cookie），
读取课程列表，再以编号菜单运行 functions 文件夹中的功能插件。不带选项时开始对话。

选项:
  -h, --help      显示本说明后退出
  -V, --version   显示版本后退出
      --forget    从 config.yml 删除保存的登录 Cookie 后退出，其他设置不变

读取的文件（在当前工作目录中）:
  config.yml      用户设置，可从 config.example.yml 复制
  platform.yml    平台的服务设置（主机名、登录密钥等），可从 platform.example.yml 复制
  functions/      功能插件
)"
#ifdef _WIN32
    "保存的 Cookie 由 Windows 数据保护 (DPAPI) 加密，只有当前 Windows 用户在这台电脑上才能解密\n"
#else
    "另有保存 Cookie 所用的密钥: $XDG_CONFIG_HOME/coursekit/seal.key（默认 ~/.config/coursekit/seal.key）\n"
#endif
    R"(
环境变量:
  NO_COLOR                    非空时不输出颜色
  TERM                        为 dumb 时不输出任何控制序列
)"
#ifndef _WIN32
    "  XDG_CONFIG_HOME, HOME       密钥文件的位置\n"
#endif
    R"(  https_proxy 等              代理（*.localhost 除外）
  COURSEKIT_ALLOW_CORE_DUMPS  为 1 时允许崩溃时留下核心转储（仅供开发者调试）

更多说明见 README.md。
)";

int forget_saved_cookie() {
    const std::filesystem::path file = std::filesystem::absolute(GloConfig::file_name);
    ConfigNode tree = store::load_file(file);
    ConfigNode* user_data = tree.find("UserData");
    if (!user_data || !user_data->is_map() || !user_data->erase("cookie")) {
        std::printf("%s 中没有保存的 Cookie，无需删除\n", printable(sys::path_text(file)).c_str());
        return 0;
    }
    save_yaml_file(file, tree);
    std::printf("已从 %s 删除保存的 Cookie，下次启动时需要重新登录\n", printable(sys::path_text(file)).c_str());
    return 0;
}

std::string printable_argument(const std::vector<std::string>& args) {
    std::string out;
    for (const auto& a : args) out += (out.empty() ? "" : " ") + printable_inline(a);
    return out;
}

}  // namespace

std::optional<int> handle_arguments(const std::vector<std::string>& args) {
    if (args.empty()) return std::nullopt;
    const std::string& a = args.front();
    if (args.size() == 1 && (a == "-h" || a == "--help")) {
        std::fputs(usage_text, stdout);
        return 0;
    }
    if (args.size() == 1 && (a == "-V" || a == "--version")) {
        std::printf("coursekit %s\n", COURSEKIT_VERSION);
        return 0;
    }
    if (args.size() == 1 && a == "--forget") {
        try {
            return forget_saved_cookie();
        } catch (const std::exception& e) {
            // the message may quote the file's values, which may hold anything
            std::fprintf(stderr, "coursekit: 无法删除保存的 Cookie: %s\n", printable(e.what()).c_str());
            return 1;
        }
    }
    std::fprintf(stderr, "coursekit: 不认识的参数: %s\n\n%s", printable_argument(args).c_str(), usage_text);
    return 2;
}

}  // namespace coursekit::front
