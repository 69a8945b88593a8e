// The typed settings the program reads from config.yml, with their defaults.
#include "Settings.h"

#include <coursekit/config.h>

namespace coursekit::settings {

namespace {

constexpr const char* level_expected =
    "级别名 (TRACE, DEBUG, INFO, SUCCESS, WARNING, ERROR, CRITICAL) 或不小于 0 的整数";

std::optional<logging::Level> level_of(const ConfigReader& config) {
    const auto* level = config.lookup({"GloConfig", "debug", "level"});
    if (!level) return std::nullopt;
    if (level->kind() == ConfigNode::Kind::Text) {
        const auto named = logging::level_from_name(level->scalar());
        if (!named) config.fail({"GloConfig", "debug", "level"}, *level, level_expected);
        return named;
    }
    if (level->kind() == ConfigNode::Kind::Int && level->as_double() >= 0 && level->as_double() <= 1e9)
        return static_cast<logging::Level>(static_cast<int>(level->as_double()));
    config.fail({"GloConfig", "debug", "level"}, *level, level_expected);
}

}  // namespace

Debug debug(const ConfigReader& config) {
    Debug d;
    d.enable = config.boolean({"GloConfig", "debug", "enable"}, false);
    if (!d.enable) return d;
    if (const auto level = level_of(config)) d.level = *level;
    return d;
}

std::optional<std::string> debug_level_problem(const ConfigReader& config) {
    try {
        level_of(config);
    } catch (const ConfigError& e) {
        return std::string(e.what());
    }
    return std::nullopt;
}

Request request(const ConfigReader& config) {
    Request r;
    for (auto& [k, v] : config.text_map({"GloConfig", "headers"}, {{"User-Agent", default_user_agent}}))
        r.glo_headers.set(k, v);
    // The file writes no limit as 0 (docs/settings.md); from here on it is a value of its own.
    const double timeout = config.seconds({"GloConfig", "timeout"}, default_timeout.limit().count());
    r.glo_timeout = timeout == 0 ? Timeout::none() : Timeout(Seconds(timeout));
    r.if_delay = config.boolean({"GloConfig", "delay", "enable"}, false);
    r.time_delay = Seconds(config.seconds({"GloConfig", "delay", "time"}, default_delay.count()));
    return r;
}

bool auto_sign(const ConfigReader& config) { return config.boolean({"UserData", "auto-sign"}, false); }

Texts info_texts(const ConfigReader& config) {
    return {
        config.text({"InfoStr", "instructions"}, ""),
        config.text({"InfoStr", "signStr"}, "\n请选择登录方式 (1: 手机号和密码, 2: Cookie; 直接回车选 1):"),
        config.text({"InfoStr", "errSignMode"}, "输入有误，请输入 1、2 或直接回车"),
    };
}

void check_all(const ConfigReader& config) {
    debug(config);
    request(config);
    auto_sign(config);
    config.text({"UserData", "cookie"}, "");
    info_texts(config);
}

}  // namespace coursekit::settings
