#include "Commands.h"

#include "ExitStatus.h"

#include "system/ErrorText.h"
#include "system/PathText.h"
#ifdef _WIN32
#include "system/Windows.h"
#endif

#include <coursekit/console.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <system_error>

namespace coursekit::front {

void add_commands(CLI::App& app, Options& options) {
    app.add_option_function<std::string>(
           "-C", [&options](const std::string& dir) { options.directory = dir; },
           "先进入文件夹 DIR 再做其他事，如同在其中启动（与 make -C、git -C 相同）")
        ->option_text("DIR");

    CLI::App* run = app.add_subcommand("run", "不经菜单运行一个插件：用保存的 Cookie 自动登录，运行后保存设置");
    run->group("命令");
    run->set_help_flag("-h,--help", "显示本说明后退出")->group("选项");
    run->allow_extras();  // named in one line, as for the program's own options
    run->fallthrough();   // the program's options after the command too: coursekit run --debug ENTRY
    run->add_flag("--json", options.json, "要插件输出一份 JSON 文档（示例插件支持），日志写到标准错误");
    run->add_option("ENTRY", options.entry, "functions 中的插件：文件名（可省略 .so、.py）或文件夹名")->type_name("");
    run->add_option("ARGS", options.plugin_arguments, "交给插件的参数（以 - 开头的参数写在 -- 之后）")->type_name("");
    run->callback([&options] { options.command = Options::Command::run; });

    CLI::App* list = app.add_subcommand("list", "列出 functions 中的插件：run 所用的名称和菜单中的名称");
    list->group("命令");
    list->set_help_flag("-h,--help", "显示本说明后退出")->group("选项");
    list->allow_extras();
    list->fallthrough();
    list->callback([&options] { options.command = Options::Command::list; });
    app.require_subcommand(0, 1);
}

std::vector<std::string> take_passed_on(std::vector<std::string>& args) {
    const auto run = std::find(args.begin(), args.end(), "run");
    const auto dashes = std::find(run, args.end(), "--");
    if (dashes == args.end()) return {};
    std::vector<std::string> passed_on(dashes + 1, args.end());
    args.erase(dashes, args.end());
    return passed_on;
}

std::optional<std::string> finish_commands(Options& options, const std::vector<std::string>& passed_on) {
    if (options.command != Options::Command::run) {
        if (passed_on.empty()) return std::nullopt;
        std::string shown = "--";
        for (const auto& a : passed_on) shown += " " + printable_inline(a);
        return "不认识的参数: " + shown;
    }
    auto rest = passed_on.begin();
    if (options.entry.empty() && rest != passed_on.end()) options.entry = *rest++;
    if (options.entry.empty()) return "run: 缺少插件名 ENTRY（coursekit list 列出 functions 中的插件）";
    options.plugin_arguments.insert(options.plugin_arguments.end(), rest, passed_on.end());
    return std::nullopt;
}

std::optional<int> enter_directory(const Options& options) {
    if (!options.directory) return std::nullopt;
#ifdef _WIN32
    const std::filesystem::path dir = sys::path_from_utf8(*options.directory);
#else
    const std::filesystem::path dir = *options.directory;
#endif
    std::error_code error;
    if (dir.empty())
        error = std::make_error_code(std::errc::no_such_file_or_directory);
    else
        std::filesystem::current_path(dir, error);
    if (!error) return std::nullopt;
    std::fprintf(stderr, "coursekit: 无法进入 -C 给出的文件夹 %s: %s\n", printable_inline(*options.directory).c_str(),
                 sys::error_text(error).c_str());
    return exit_status::bad_arguments;
}

}  // namespace coursekit::front
