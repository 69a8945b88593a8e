#include "RoundTrip.h"

#include "text/Utf8.h"

#include <cstdio>

namespace coursekit {
namespace {

std::string code_point_name(char32_t c) {
    char code[16];
    std::snprintf(code, sizeof code, "U+%04X", static_cast<unsigned>(c));
    return code;
}

// How a text changed, from its first changed character: yaml-cpp, for one, writes Unicode
// noncharacters as U+FFFD.
std::string text_change(std::string_view before, std::string_view after) {
    std::size_t at = 0;
    while (at < before.size() && at < after.size() && before[at] == after[at]) ++at;
    while (at > 0 && utf8::decode(before, at).length == 0) --at;  // back to a character's start
    const auto was = at < before.size() ? utf8::decode(before, at) : utf8::Decoded{};
    const auto now = at < after.size() ? utf8::decode(after, at) : utf8::Decoded{};
    return "第 " + std::to_string(at + 1) + " 字节处的 " + (was.length ? code_point_name(was.code_point) : "结尾") +
           " 会读回为 " + (now.length ? code_point_name(now.code_point) : "结尾");
}

}  // namespace

std::optional<std::string> first_difference(const ConfigNode& before, const ConfigNode& after,
                                            const std::string& path) {
    const std::string here = path.empty() ? "文档" : path;
    if (before.kind() != after.kind()) return here + " 的类型会变";
    if (before.is_scalar())
        return before.scalar() == after.scalar()
                   ? std::nullopt
                   : std::optional(here + " 的值会变: " + text_change(before.scalar(), after.scalar()));
    if (before.items().size() != after.items().size() || before.entries().size() != after.entries().size())
        return here + " 的条目数会变";
    for (std::size_t i = 0; i < before.items().size(); ++i)
        if (auto d =
                first_difference(before.items()[i], after.items()[i], here + " → 第 " + std::to_string(i + 1) + " 项"))
            return d;
    for (std::size_t i = 0; i < before.entries().size(); ++i) {
        const auto& [key, value] = before.entries()[i];
        const std::string at = path.empty() ? key : path + " → " + key;
        if (key != after.entries()[i].first) return at + " 的键会变: " + text_change(key, after.entries()[i].first);
        if (auto d = first_difference(value, after.entries()[i].second, at)) return d;
    }
    return std::nullopt;
}

}  // namespace coursekit
