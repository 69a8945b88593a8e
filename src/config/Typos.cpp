// The typo finder: keys of config.yml that the program does not read but that look like one it does.
#include "Settings.h"
#include "text/Ascii.h"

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
          {"plugins", {{"confine", {}}, {any, {{"read", {}}, {"write", {}}, {"connect", {}}}}}}}},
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

// Edits (insert, delete, replace, swap two neighbours) that turn `a` into `b`.
std::size_t edit_distance(std::string_view a, std::string_view b) {
    std::vector<std::vector<std::size_t>> d(a.size() + 1, std::vector<std::size_t>(b.size() + 1));
    for (std::size_t i = 0; i <= a.size(); ++i) d[i][0] = i;
    for (std::size_t j = 0; j <= b.size(); ++j) d[0][j] = j;
    for (std::size_t i = 1; i <= a.size(); ++i)
        for (std::size_t j = 1; j <= b.size(); ++j) {
            d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + (a[i - 1] == b[j - 1] ? 0 : 1)});
            if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1])
                d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
        }
    return d[a.size()][b.size()];
}

// The known key that `key` most likely meant, if any is close enough to count as a typo.
const KnownKey* meant(std::string_view key, const std::vector<KnownKey>& known) {
    const std::string mine = folded(key);
    if (mine.size() > 64) return nullptr;  // no key of ours is that long
    const KnownKey* best = nullptr;
    std::size_t best_distance = 0;
    for (const auto& k : known) {
        const std::size_t d = edit_distance(mine, folded(k.name));
        if (!best || d < best_distance) best = &k, best_distance = d;
    }
    return best && best_distance <= std::max<std::size_t>(1, std::min<std::size_t>(2, mine.size() / 3)) ? best
                                                                                                        : nullptr;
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
