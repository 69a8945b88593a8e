#include "Menu.h"

#include "Confinement.h"
#include "CrashNotice.h"
#include "Frontend.h"
#include "PluginDescriptor.h"
#include "config/Paths.h"
#include "config/Seal.h"
#include "config/Store.h"
#include "system/PathText.h"

#include <coursekit/config.h>
#include <coursekit/console.h>
#include <coursekit/log.h>
#include <coursekit/wholenumber.h>

#include <filesystem>
#include <stdexcept>

namespace coursekit::front {
namespace {

// A failed choice with the line that tells the user what went wrong, besides the developer log's
// text (what()).
class ChoiceFailure : public std::runtime_error {
public:
    ChoiceFailure(const std::string& failure, std::string user_text)
        : std::runtime_error(failure), user_text(std::move(user_text)) {}
    std::string user_text;
};

// Names the plug-in and how it failed; the whole text goes to the developer log.
ChoiceFailure plugin_failure(const LoadedPlugin& chosen, const std::string& failure,
                             const std::string& shown_failure = {}) {
    std::string name;
    try {
        name = chosen.plugin->disName();
    } catch (const std::exception&) {
        name = chosen.entry;
    }
    return ChoiceFailure(failure, run_failure_text(name, chosen.entry, "出错", failure, shown_failure));
}

}  // namespace

std::string menu_text(const std::vector<LoadedPlugin>& plugins) {
    std::string text = "菜单";
    std::size_t k = 0;
    // A line break in a plug-in's name would forge a menu line of its own.
    for (const auto& p : plugins) text += "\n" + std::to_string(++k) + "." + printable_inline(p.plugin->disName());
    text += "\n" + std::to_string(k + 1) + ". 🔃 退出当前已登录账号";
    text += "\n" + std::to_string(k + 2) + ". 💾 保存设置并退出本程序";
    return text;
}

Menu::Menu(std::vector<LoadedPlugin> plugins, settings::Texts infoStr, UserLogger& log)
    : plugins_(std::move(plugins)), text_(menu_text(plugins_)), infoStr_(std::move(infoStr)), log_(log) {}

void Menu::run(User user) {
    current_ = std::move(user);
    auto& console = Console::instance();
    for (;;) {
        console.print(text_);
        const std::string line = console.prompt("\n请输入您要使用功能的序号:");
        try {
            choose(line);
        } catch (const InputClosed&) {
            throw;
        } catch (const ProgramEnd&) {
            throw;
        } catch (const ChoiceFailure& e) {
            report(e.what(), e.user_text);
        } catch (const std::exception& e) {
            report(e.what());
        }
    }
}

void Menu::choose(const std::string& line) {
    const long long n = static_cast<long long>(plugins_.size());
    const std::string range = "请输入 1 到 " + std::to_string(n + 2) + " 之间的序号";
    WholeNumber number;
    try {
        number = parse_whole_number(line);
    } catch (const NumberFormatError& e) {
        const bool blank = line.find_first_not_of(" \t") == std::string::npos;
        throw ChoiceFailure(e.what(),
                            (blank ? "没有输入序号，" : "“" + printable_inline(line) + "”不是序号，") + range);
    }
    const auto k = number.value();
    if (!k || *k < 1 || *k > n + 2)
        throw ChoiceFailure("number " + number.str() + " is outside the menu (1 to " + std::to_string(n + 2) + ")",
                            "菜单中没有序号 " + number.str() + "，" + range);
    if (*k == n + 1) return sign_in_anew();
    if (*k == n + 2) return save_and_leave();
    const LoadedPlugin& chosen = plugins_[static_cast<std::size_t>(*k - 1)];
    try {
        use_plugin(chosen);
    } catch (const InputClosed&) {
        throw;
    } catch (const ProgramEnd&) {
        throw;
    } catch (const ChoiceFailure&) {
        throw;
    } catch (const std::exception& e) {
        throw plugin_failure(chosen, e.what());
    } catch (...) {
        throw plugin_failure(chosen, "the function threw a value that is not an error object", "抛出的不是错误对象");
    }
}

void Menu::sign_in_anew() {
    Console::instance().clear();
    current_ = sign_in(infoStr_, false, log_);
    // The new account is current even when its course list cannot be read.
    get_course(*current_, log_);
}

// A cookie that cannot be sealed stops the first choice, so that the user can fix the key and
// choose again; a second choice leaves anyway, keeping the other settings and the cookie that
// the file held (the tree keeps it: it changes only once sealing has succeeded).
void Menu::save_and_leave() {
    bool cookie_kept = false;
    if (settings::auto_sign(GloConfig::reader())) {
        try {
            store::set_saved_cookie(current_->cookieStr);
        } catch (const SealError& e) {
            dev::error(std::string("Cookie cannot be sealed: ") + e.what());
            log_.error(std::string("无法加密保存 Cookie: ") + e.what());
            if (!seal_failed_) {
                seal_failed_ = true;
                log_.info(
                    "设置尚未保存。修复后再次选择“保存设置并退出本程序”即可全部保存；不修复而再次选择，"
                    "将保存其他设置并退出，config.yml 中的 Cookie 保持原样");
                return;
            }
            cookie_kept = true;
        }
    }
    store::release_yaml_data();
    const std::string where = sys::path_text(paths::config_file());
    dev::success("Saved " + where);
    log_.success("设置已保存到 " + where);
    if (cookie_kept) log_.info("已保存其他设置，config.yml 中的 Cookie 保持原样");
    throw ProgramEnd{0};
}

void Menu::use_plugin(const LoadedPlugin& chosen) {
    FunctionPlugin& p = *chosen.plugin;
    auto& console = Console::instance();
    console.clear();
    const auto author = p.author();
    const auto description = p.description();
    if (!author || !description)
        throw plugin_failure(chosen, "function " + chosen.entry + " has no " + (author ? "description" : "author"),
                             author ? "没有使用须知 (description)" : "没有作者 (author)");
    const std::string needs = needs_text(p.needs(), chosen.entry);
    console.print("功能名称: " + printable_inline(p.disName()) + "\n作者: " + printable_inline(*author) +
                  "\n使用须知: " + *description + (needs.empty() ? "" : "\n" + needs));
    if (!console.prompt("\n回车确认使用本功能，其他输入则会退回主菜单:").empty()) {
        console.clear();
        return;
    }
    if (!p.has_run()) throw plugin_failure(chosen, "function " + chosen.entry + " has no run", "没有 run");
    dev::debug("Running function " + chosen.entry);
    const CrashNotice crash_notice("“" + printable_inline(p.disName()) + "”（functions/" +
                                   printable_inline(chosen.entry) + "）");
    p.run(*current_, log_);
}

void Menu::report(std::string_view failure, const std::string& user_text) const {
    log_.error("功能调用失败，请检查输入的功能序号");
    if (!user_text.empty()) log_.error(user_text);
    dev::error(failure);
}

}  // namespace coursekit::front
