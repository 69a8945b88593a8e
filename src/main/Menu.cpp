#include "Menu.h"

#include "PluginDescriptor.h"
#include "PluginRun.h"
#include "SaveSettings.h"
#include "SignIn.h"
#include "fence/Confinement.h"
#include "net/RequestLayer.h"
#include "session/Session.h"

#include <coursekit/console.h>
#include <coursekit/log.h>
#include <coursekit/wholenumber.h>

#include <stdexcept>

namespace coursekit::front {
namespace {

// Names the plug-in and how it failed; the whole text goes to the developer log.
ShownFailure plugin_failure(const LoadedPlugin& chosen, const StepFailure& failed) {
    return ShownFailure(failed.what, run_failure_text(failure_name(*chosen.plugin, chosen.entry), chosen.entry, "出错",
                                                      failed.what, failed.shown));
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

Menu::Menu(Session& session, std::vector<LoadedPlugin> plugins, settings::Texts infoStr, UserLogger& log)
    : session_(session),
      plugins_(std::move(plugins)),
      text_(menu_text(plugins_)),
      infoStr_(std::move(infoStr)),
      log_(log) {}

void Menu::run(User user) {
    current_ = std::move(user);
    auto& console = session_.console();
    for (;;) {
        console.print(text_);
        const std::string line = console.prompt("\n请输入您要使用功能的序号:");
        if (const auto failed = failure_of([&] { choose(line); })) report(failed->what, failed->shown);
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
        throw ShownFailure(e.what(), (blank ? "没有输入序号，" : "“" + printable_inline(line) + "”不是序号，") + range);
    }
    const auto k = number.value();
    if (!k || *k < 1 || *k > n + 2)
        throw ShownFailure("number " + number.str() + " is outside the menu (1 to " + std::to_string(n + 2) + ")",
                           "菜单中没有序号 " + number.str() + "，" + range);
    if (*k == n + 1) return sign_in_anew();
    if (*k == n + 2) return save_and_leave();
    const LoadedPlugin& chosen = plugins_[static_cast<std::size_t>(*k - 1)];
    if (const auto failed = failure_of([&] { use_plugin(chosen); })) throw plugin_failure(chosen, *failed);
}

void Menu::sign_in_anew() {
    session_.console().clear();
    // what the menu calls signing out: none of the account's credential goes along from here on
    session_.requests().sign_out_account(current_->cookieStr);
    current_ = sign_in(session_.console(), session_.requests(), session_.config(), infoStr_, false, log_);
    // The new account is current even when its course list cannot be read.
    get_course(session_.requests(), *current_, log_);
}

// A cookie that cannot be sealed stops the first choice, so that the user can fix the key and
// choose again; a second choice leaves anyway, keeping the other settings and the cookie that
// the file held. A save that fails is said as such, and the menu comes back.
void Menu::save_and_leave() {
    switch (save_settings(session_.config(), session_.files().config, *current_, log_,
                          seal_failed_ ? OnSealFailure::keep_file_cookie : OnSealFailure::save_nothing)) {
        case Saved::all:
        case Saved::cookie_kept: throw ProgramEnd{0};
        case Saved::cookie_not_sealed:
            seal_failed_ = true;
            log_.info(
                "设置尚未保存。修复后再次选择“保存设置并退出本程序”即可全部保存；不修复而再次选择，"
                "将保存其他设置并退出，config.yml 中的 Cookie 保持原样");
            return;
        case Saved::nothing: return;
    }
}

void Menu::use_plugin(const LoadedPlugin& chosen) {
    FunctionPlugin& p = *chosen.plugin;
    auto& console = session_.console();
    console.clear();
    const auto author = p.author();
    const auto description = p.description();
    if (!author || !description)
        throw ShownFailure("function " + chosen.entry + " has no " + (author ? "description" : "author"),
                           author ? "没有使用须知 (description)" : "没有作者 (author)");
    const std::string needs = needs_text(p.needs(), chosen.entry, fence_inputs(session_));
    console.print("功能名称: " + printable_inline(p.disName()) + "\n作者: " + printable_inline(*author) +
                  "\n使用须知: " + *description + (needs.empty() ? "" : "\n" + needs));
    if (!console.prompt("\n回车确认使用本功能，其他输入则会退回主菜单:").empty()) {
        console.clear();
        return;
    }
    run_plugin_code(p, p.disName(), chosen.entry, *current_, log_);
}

void Menu::report(std::string_view failure, const std::string& user_text) const {
    log_.error("功能调用失败，请检查输入的功能序号");
    if (!user_text.empty()) log_.error(user_text);
    dev::error(failure);
}

}  // namespace coursekit::front
