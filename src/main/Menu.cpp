#include "Menu.h"

#include "Frontend.h"
#include "config/Paths.h"
#include "config/Seal.h"
#include "config/Store.h"

#include <coursekit/config.h>
#include <coursekit/console.h>
#include <coursekit/log.h>
#include <coursekit/wholenumber.h>

#include <filesystem>
#include <stdexcept>

namespace coursekit::front {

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
        } catch (const std::exception& e) {
            report(e.what());
        } catch (...) {
            report("the function threw a value that is not an error object");
        }
    }
}

void Menu::choose(const std::string& line) {
    const WholeNumber number = parse_whole_number(line);
    const long long n = static_cast<long long>(plugins_.size());
    const auto k = number.value();
    if (!k || *k < 1 || *k > n + 2)
        throw std::out_of_range("number " + number.str() + " is outside the menu (1 to " + std::to_string(n + 2) + ")");
    if (*k == n + 1) return sign_in_anew();
    if (*k == n + 2) return save_and_leave();
    use_plugin(plugins_[static_cast<std::size_t>(*k - 1)]);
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
    const std::string where = std::filesystem::absolute(paths::config_file()).string();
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
        throw std::runtime_error("function " + chosen.entry + " has no " + (author ? "description" : "author"));
    console.print("功能名称: " + printable_inline(p.disName()) + "\n作者: " + printable_inline(*author) +
                  "\n使用须知: " + *description);
    if (!console.prompt("\n回车确认使用本功能，其他输入则会退回主菜单:").empty()) {
        console.clear();
        return;
    }
    if (!p.has_run()) throw std::runtime_error("function " + chosen.entry + " has no run");
    dev::debug("Running function " + chosen.entry);
    p.run(*current_, log_);
}

void Menu::report(std::string_view failure) const {
    log_.error("功能调用失败，请检查输入的功能序号");
    dev::error(failure);
}

}  // namespace coursekit::front
