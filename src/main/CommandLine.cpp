#include "CommandLine.h"
#include "BrowserSignIn.h"
#include "Commands.h"
#include "ExitStatus.h"
#include "PluginManager.h"
#include "Version.h"
#include "config/Store.h"
#include "config/Yaml.h"
#include "fence/Confinement.h"

#include "system/ErrorText.h"
#include "system/PathText.h"
#include "text/Distance.h"

#include <coursekit/config.h>
#include <coursekit/console.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <system_error>

namespace coursekit::front {
namespace {

constexpr const char* description_text =
    R"(在线课程平台单个学生账号的控制台程序：登录账号（手机号和密码，或浏览器的 Cookie），
读取课程列表，再以编号菜单运行 functions 文件夹中的功能插件。不带选项时开始对话。
)";

constexpr const char* footer_text =
    R"(读取的文件（在当前工作目录中，或 -C 给出的文件夹中）:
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
  NO_COLOR                    非空时不输出颜色（--color=always 或 never 优先）
  TERM                        为 dumb 时不输出任何控制序列
)"
#ifndef _WIN32
    "  XDG_CONFIG_HOME, HOME       密钥文件的位置\n"
#endif
    R"(  https_proxy 等              代理（*.localhost 除外）
  COURSEKIT_ALLOW_CORE_DUMPS  为 1 时允许崩溃时留下核心转储（仅供开发者调试）

退出状态:
  0      从菜单保存设置并退出，run 完成，或账号没有可执行的课程
  1      启动失败，输入已结束，或输出无法写入（例如磁盘已满）
  2      参数有误（包括 run 找不到插件，或插件名不唯一）
  3      run: 无法自动登录（auto-sign 未开启、没有保存的 Cookie，或 Cookie 已失效）
  4      run: 插件无法加载或运行失败
  5      run: 插件提问时输入已结束，未保存设置
  6      run: 插件已运行，但设置无法保存
)"
#ifdef _WIN32
    "  按 Ctrl-C 中断时为 Windows 的 0xC000013A (STATUS_CONTROL_C_EXIT)\n"
#else
    "  130    按 Ctrl-C 中断\n"
    "  128+N  被信号 N 结束，例如插件崩溃 (SIGSEGV) 时为 139\n"
#endif
    R"(
示例:
  cd ~/coursekit && coursekit --debug=INFO
      在放有 config.yml 的文件夹中开始，本次显示 INFO 及以上的开发者日志
  coursekit -C ~/coursekit run --json study_statistics > stats.json
      不经菜单，用保存的 Cookie 登录，把每门课程的学习统计写成 JSON

coursekit help COMMAND 显示命令 COMMAND 的说明。
)";

constexpr std::array level_names{"TRACE", "DEBUG", "INFO", "SUCCESS", "WARNING", "ERROR", "CRITICAL"};
constexpr std::array colour_names{"auto", "always", "never"};

std::string listed(const auto& names) {
    std::string out;
    for (const char* n : names) out += (out.empty() ? "" : ", ") + std::string(n);
    return out;
}

const std::string level_expected = "级别名 (" + listed(level_names) + ") 或不小于 0 的整数";

// A level as config.yml gives one: a name in capitals or a severity number.
std::optional<logging::Level> level_from_text(const std::string& text) {
    if (const auto named = logging::level_from_name(text)) return named;
    int number = -1;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), number);
    if (error != std::errc{} || end != text.data() + text.size() || number < 0) return std::nullopt;
    return static_cast<logging::Level>(number);
}

// CLI11's layout with the usage first, short and long names as other tools show them
// ("-h, --help", long ones alone indented), and an optional value as it is typed (--debug[=LEVEL]).
class Help : public CLI::Formatter {
public:
    Help() {
        label("Usage", "用法");
        label("OPTIONS", "选项");
        label("SUBCOMMAND", "命令");
        label("SUBCOMMANDS", "命令");
        label("Subcommands", "命令");
        label("Positionals", "参数");
        column_width(24);
    }
    std::string make_help(const CLI::App* app, std::string name, CLI::AppFormatMode mode) const override {
        if (mode == CLI::AppFormatMode::Sub) return make_expanded(app);
        return make_usage(app, name) + "\n" + app->get_description() + make_positionals(app) + make_groups(app, mode) +
               make_subcommands(app, mode) + "\n" + make_footer(app);
    }
    std::string make_option_name(const CLI::Option* opt, bool is_positional) const override {
        std::string names = CLI::Formatter::make_option_name(opt, is_positional);
        if (is_positional) return names;
        for (auto comma = names.find(','); comma != std::string::npos; comma = names.find(',', comma + 2))
            names.insert(comma + 1, " ");
        return names.starts_with("--") ? "    " + names : names;
    }
    std::string make_option_opts(const CLI::Option* opt) const override {
        const std::string& text = opt->get_option_text();
        return text.starts_with("[=") || text.starts_with("=") ? text : CLI::Formatter::make_option_opts(opt);
    }
};

void set_environment(const char* name, const char* value) {
#ifdef _WIN32
    ::_putenv_s(name, value);
#else
    ::setenv(name, value, 1);
#endif
}

// CLI11 gives an option's optional value whatever follows it; --debug takes the next argument only
// when that is a level, so that `coursekit run --debug ENTRY` runs ENTRY.
void bind_debug_levels(std::vector<std::string>& args) {
    for (std::size_t i = 0; i < args.size(); ++i)
        if (args[i] == "--debug" && (i + 1 == args.size() || !level_from_text(args[i + 1]))) args[i] = "--debug=DEBUG";
}

int forget_saved_cookie() {
    const std::filesystem::path file = std::filesystem::absolute(GloConfig::file_name);
    ConfigNode tree = store::load_file(file);
    ConfigNode* user_data = tree.find("UserData");
    const ConfigNode* cookie = user_data && user_data->is_map() ? user_data->find("cookie") : nullptr;
    // An empty or null value is no saved cookie (the example file's `cookie: ""`): nothing to change.
    if (!cookie || (cookie->is_scalar() && cookie->scalar().empty())) {
        std::printf("%s 中没有保存的 Cookie，无需删除\n", printable(sys::path_text(file)).c_str());
        return 0;
    }
    user_data->erase("cookie");
    store::save_tree(tree, file);
    std::printf("已从 %s 删除保存的 Cookie，下次启动时需要重新登录\n", printable(sys::path_text(file)).c_str());
    return 0;
}

std::string joined(const std::vector<std::string>& args) {
    std::string out;
    for (const auto& a : args) out += (out.empty() ? "" : " ") + printable_inline(a);
    return out;
}

// One line that says what is wrong, and where to read more; never the whole help.
int usage_error(const std::string& what) {
    std::fprintf(stderr, "coursekit: %s\n用 --help 查看用法\n", what.c_str());
    return exit_status::bad_arguments;
}

// The parser's own subcommands, in the order of the help, and the ones it keeps from the help.
std::vector<const CLI::App*> commands_of(const CLI::App& app) {
    std::vector<const CLI::App*> out;
    for (const CLI::App* sub : app.get_subcommands([](const CLI::App*) { return true; }))
        if (!sub->get_group().empty()) out.push_back(sub);
    return out;
}

// The long options of `app` and of each of its subcommands, as typed ("--json").
std::vector<std::string> long_options_of(const CLI::App& app) {
    std::vector<std::string> out;
    for (const CLI::Option* opt : app.get_options())
        for (const auto& name : opt->get_lnames())
            if (!opt->get_group().empty()) out.push_back("--" + name);
    for (const CLI::App* sub : commands_of(app))
        for (auto& name : long_options_of(*sub)) out.push_back(std::move(name));
    return out;
}

// The command or long option that `typed` most likely meant: an option's name without its value
// against the parser's options, a word against its commands.
std::optional<std::string> meant(const CLI::App& app, std::string typed) {
    std::vector<std::string> candidates;
    std::size_t dashes = 0;
    if (typed.starts_with("--")) {
        typed = typed.substr(0, typed.find('='));
        candidates = long_options_of(app);
        dashes = 2;
    } else if (!typed.starts_with("-")) {
        for (const CLI::App* sub : commands_of(app)) candidates.push_back(sub->get_name());
    }
    const std::string_view word = std::string_view(typed).substr(dashes);
    if (word.empty() || word.size() > 64) return std::nullopt;
    const std::string* best = nullptr;
    std::size_t best_distance = 0;
    for (const auto& c : candidates) {
        const std::size_t d = text::edit_distance(word, std::string_view(c).substr(dashes));
        if (!best || d < best_distance) best = &c, best_distance = d;
    }
    if (!best || best_distance == 0 || !text::close_enough(best_distance, word.size())) return std::nullopt;
    return *best;
}

// "不认识的参数: lsit，您是不是要输入 list？", the suggestion for the first of `extras` that has one.
std::string unknown_arguments(const CLI::App& app, const std::vector<std::string>& extras) {
    std::string text = "不认识的参数: " + joined(extras);
    for (const auto& e : extras)
        if (const auto suggestion = meant(app, e)) return text + "，您是不是要输入 " + *suggestion + "？";
    return text;
}

// `help [COMMAND]`: the program's help, or the command's, as --help after it gives it.
int help_for(const CLI::App& app, const std::string& topic) {
    if (topic.empty()) {  // app.help() would give the help of `help`, the command it ran
        std::fputs(app.get_formatter()->make_help(&app, app.get_name(), CLI::AppFormatMode::Normal).c_str(), stdout);
        return exit_status::done;
    }
    for (const CLI::App* sub : commands_of(app))
        if (sub->get_name() == topic) {
            std::fputs(sub->help(app.get_name()).c_str(), stdout);
            return exit_status::done;
        }
    std::string what = "help: 没有命令 " + printable_inline(topic);
    if (const auto suggestion = meant(app, topic)) what += "，您是不是要输入 " + *suggestion + "？";
    return usage_error(what);
}

// What a shell's completion offers, one "WORD\tDESCRIPTION" a line: for "" the commands and
// the program's options, for a command its options, for an option its values. A word that ends
// in "=" takes its value after the "=".
int completion_words(const CLI::App& app, const std::string& what) {
    const auto option_lines = [](const CLI::App& of) {
        for (const CLI::Option* opt : of.get_options()) {
            if (opt->get_group().empty()) continue;
            const bool takes_value = opt->get_expected_min() > 0;
            for (const auto& name : opt->get_lnames())
                std::printf("--%s%s\t%s\n", name.c_str(), takes_value ? "=" : "", opt->get_description().c_str());
            for (const auto& name : opt->get_snames())
                std::printf("-%s\t%s\n", name.c_str(), opt->get_description().c_str());
        }
    };
    if (what.empty()) {
        for (const CLI::App* sub : commands_of(app))
            std::printf("%s\t%s\n", sub->get_name().c_str(), sub->get_description().c_str());
        option_lines(app);
        return exit_status::done;
    }
    if (what == "--debug" || what == "--color") {
        for (const char* v : what == "--debug" ? std::vector<const char*>(level_names.begin(), level_names.end())
                                               : std::vector<const char*>(colour_names.begin(), colour_names.end()))
            std::printf("%s\n", v);
        return exit_status::done;
    }
    for (const CLI::App* sub : commands_of(app))
        if (sub->get_name() == what) {
            option_lines(*sub);
            return exit_status::done;
        }
    return usage_error("--completion-words: 没有命令或选项 " + printable_inline(what));
}

}  // namespace

std::unique_ptr<CLI::App> make_parser(Options& options) {
    auto app = std::make_unique<CLI::App>(description_text, "coursekit");
    app->formatter(std::make_shared<Help>());
    app->option_defaults()->group("选项");
    app->set_help_flag("-h,--help", "显示本说明后退出");
    app->add_flag("-V,--version", options.version, "显示版本后退出");
    app->add_option_function<std::string>(
           "--debug",
           [&options](const std::string& level) {
               // without a value CLI11 calls this with the empty text
               options.debug = level.empty() ? logging::Level::DEBUG : *level_from_text(level);
           },
           "本次打开开发者日志，显示 LEVEL（默认 DEBUG）及以上，不改 config.yml")
        ->expected(0, 1)
        ->option_text("[=LEVEL]")
        ->check(
            [](const std::string& level) {
                return level.empty() || level_from_text(level) ? std::string()
                                                               : "不认识的级别 " + level + "，应为" + level_expected;
            },
            "LEVEL");
    app->add_option_function<std::string>(
           "--color",
           [&options](const std::string& when) {
               options.colour = when == "always"  ? ColourChoice::always
                                : when == "never" ? ColourChoice::never
                                                  : ColourChoice::automatic;
           },
           "何时输出颜色: auto（默认：终端中，且 NO_COLOR 为空或未设置）、always 或 never")
        ->option_text("=WHEN")
        ->check(
            [](const std::string& when) {
                return std::find(colour_names.begin(), colour_names.end(), when) != colour_names.end()
                           ? std::string()
                           : "不认识的取值 " + when + "，应为 " + listed(colour_names) + " 之一";
            },
            "WHEN");
    app->add_flag("--forget", options.forget, "从 config.yml 删除保存的登录 Cookie 后退出，其他设置不变");
    // For the shells' completion, which asks the parser rather than keeping lists of its own.
    app->add_option_function<std::string>("--completion-words",
                                          [&options](const std::string& what) { options.completion_words = what; })
        ->expected(0, 1)
        ->group("");
    add_commands(*app, options);
    add_plugin_command(*app, options);
    add_sign_in_command(*app, options);
    CLI::App* help = app->add_subcommand("help", "显示本说明，或命令 COMMAND 的说明，然后退出");
    help->group("命令");
    help->set_help_flag("-h,--help", "显示本说明后退出")->group("选项");
    help->add_option("COMMAND", options.help_topic, "要说明的命令")->type_name("");
    help->allow_extras();  // named in one line, as for the program's own options
    help->callback([&options] { options.command = Options::Command::help; });
    app->footer(footer_text);
    app->allow_extras();  // said in one line of our own
    return app;
}

Arguments parse_arguments(const std::vector<std::string>& given) {
    Arguments parsed;
    std::vector<std::string> args = given;
    const auto passed_on = take_passed_on(args);
    bind_debug_levels(args);
    const auto app = make_parser(parsed.options);
    std::vector<std::string> reversed(args.rbegin(), args.rend());  // as CLI11 takes a vector
    try {
        app->parse(reversed);
    } catch (const CLI::CallForHelp&) {
        std::fputs(app->help().c_str(), stdout);
        parsed.status = 0;
        return parsed;
    } catch (const CLI::ArgumentMismatch& e) {
        // CLI11's own text is English: "-C: 1 required TEXT missing"
        const std::string what = e.what();
        parsed.status = usage_error(printable_inline(what.substr(0, what.find(':'))) + " 缺少取值");
        return parsed;
    } catch (const CLI::ParseError& e) {
        // The message may quote an argument, which may hold anything.
        parsed.status = usage_error(printable_inline(e.what()));
        return parsed;
    }
    if (parsed.options.completion_words)
        parsed.status = completion_words(*app, *parsed.options.completion_words);
    else if (const auto extras = app->remaining(true); !extras.empty())
        parsed.status = usage_error(unknown_arguments(*app, extras));
    else if (parsed.options.command == Options::Command::help)
        parsed.status = help_for(*app, parsed.options.help_topic);
    else if (const auto problem = finish_commands(parsed.options, passed_on))
        parsed.status = usage_error(*problem);
    else if (parsed.options.version) {
        std::fputs(version_text().c_str(), stdout);
        parsed.status = 0;
    }
    return parsed;
}

std::optional<int> handle_arguments(const std::vector<std::string>& args, Options& options) {
    auto parsed = parse_arguments(args);
    if (parsed.status) return parsed.status;
    options = parsed.options;
    choose_colour(options.colour);
    // Plug-ins, which decide on colour for themselves (the Python ones by NO_COLOR), see it too.
    if (options.colour == ColourChoice::never) set_environment("NO_COLOR", "1");
    if (const auto failed = enter_directory(options)) return failed;
    if (!options.forget) return std::nullopt;
    try {
        return forget_saved_cookie();
    } catch (const std::exception& e) {
        // the message may quote the file's values, which may hold anything
        std::fprintf(stderr, "coursekit: 无法删除保存的 Cookie: %s\n", printable(e.what()).c_str());
        return 1;
    }
}

int with_output_written(int status) {
    errno = 0;
    if (std::fflush(stdout) == 0 && !std::ferror(stdout)) return status;
    const int error = errno;
    std::fprintf(stderr, "coursekit: 无法写入标准输出: %s\n",
                 error ? sys::error_text(std::error_code(error, std::generic_category())).c_str() : "输出出错");
    return status == exit_status::done ? exit_status::cannot_start : status;
}

}  // namespace coursekit::front
