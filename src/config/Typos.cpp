// The typo finder: keys of config.yml that the program does not read but that look like one it does.
#include "Settings.h"
#include "text/Ascii.h"
#include "text/Distance.h"

#include <coursekit/config.h>

#include <algorithm>

namespace coursekit::settings {

namespace {

// The keys the program reads; an empty list of children means any keys may stand below, and a
// key named `any` stands for every key of its mapping that is not named beside it.
constexpr std::string_view any = "*";

struct KnownKey {
    std::string_view name;
    std::vector<KnownKey> children;
};

const std::vector<KnownKey>& known_keys() {
    static const std::vector<KnownKey> keys{
        {"GloConfig",
         {{"debug", {{"enable", {}}, {"level", {}}}},
          {"headers", {}},
          {"timeout", {}},
          {"delay", {{"enable", {}}, {"time", {}}}},
          {"plugins", {{"confine", {}}, {any, {{"read", {}}, {"write", {}}}}}}}},
        {"UserData", {{"auto-sign", {}}, {"cookie", {}}}},
        {"InfoStr", {{"instructions", {}}, {"signStr", {}}, {"errSignMode", {}}}},
    };
    return keys;
}

// Lower case without separators: "Auto_Sign" and "autosign" both read "autosign".
std::string folded(std::string_view key) {
    std::string out;
    for (const char c : key)
        if (c != '-' && c != '_' && c != ' ') out += ascii::lower(c);
    return out;
}

// The known key that `key` most likely meant, if any is close enough to count as a typo.
const KnownKey* meant(std::string_view key, const std::vector<KnownKey>& known) {
    const std::string mine = folded(key);
    if (mine.size() > 64) return nullptr;  // no key of ours is that long
    const KnownKey* best = nullptr;
    std::size_t best_distance = 0;
    for (const auto& k : known) {
        const std::size_t d = text::edit_distance(mine, folded(k.name));
        if (!best || d < best_distance) best = &k, best_distance = d;
    }
    return best && text::close_enough(best_distance, mine.size()) ? best : nullptr;
}

void find_typos(const ConfigNode& node, const std::vector<KnownKey>& known, const std::string& path,
                const std::string& source, std::vector<std::string>& out) {
    if (!node.is_map() || known.empty()) return;
    for (const auto& entry : node.entries()) {
        const std::string& key = entry.first;
        const ConfigNode& value = entry.second;
        const std::string at = path.empty() ? key : path + " → " + key;
        const auto named = [&](std::string_view name) {
            return std::find_if(known.begin(), known.end(), [&](const KnownKey& k) { return k.name == name; });
        };
        if (const auto exact = named(key); exact != known.end()) {
            find_typos(value, exact->children, at, source, out);
        } else if (const auto every = named(any); every != known.end()) {
            find_typos(value, every->children, at, source, out);
        } else if (const KnownKey* k = meant(key, known)) {
            out.push_back(source + ": 不认识的键 " + at + "（已原样保留），是否想写 " +
                          (path.empty() ? std::string(k->name) : path + " → " + std::string(k->name)) + "？");
        }
    }
}

}  // namespace

std::vector<std::string> likely_typos(const ConfigNode& root, const std::string& source) {
    std::vector<std::string> out;
    find_typos(root, known_keys(), "", source, out);
    return out;
}

}  // namespace coursekit::settings
