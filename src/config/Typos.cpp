// The typo finder: keys of config.yml that the program does not read but that look like one it does.
#include "Settings.h"
#include "text/Ascii.h"
#include "text/Distance.h"

#include <coursekit/config.h>

#include <algorithm>

namespace coursekit::settings {

namespace {

constexpr std::string_view any = "*";

// The keys of config.yml that the program reads.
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

// Where a known key stands: the keys of the mappings above it, `any` for a name of the user's.
struct Home {
    std::vector<std::string_view> above;
    std::string_view name;
};

void collect_homes(const std::vector<KnownKey>& known, std::vector<std::string_view>& above, std::vector<Home>& out) {
    for (const auto& k : known) {
        if (k.name != any) out.push_back({above, k.name});
        above.push_back(k.name);
        collect_homes(k.children, above, out);
        above.pop_back();
    }
}

std::vector<Home> homes_in(const std::vector<KnownKey>& known) {
    std::vector<Home> out;
    std::vector<std::string_view> above;
    collect_homes(known, above, out);
    return out;
}

bool same_place(const std::vector<std::string_view>& home, const std::vector<std::string>& keys) {
    return home.size() == keys.size() &&
           std::equal(home.begin(), home.end(), keys.begin(),
                      [](std::string_view h, const std::string& k) { return h == any || h == k; });
}

// The places elsewhere in the file where a key of this name (in any case, with or without
// separators) is read, as "A → B → key"; a name of the user's as "（名称）".
std::vector<std::string> places_of(std::string_view key, const std::vector<std::string>& keys,
                                   const std::vector<Home>& homes) {
    std::vector<std::string> out;
    const std::string mine = folded(key);
    for (const auto& h : homes) {
        if (folded(h.name) != mine || same_place(h.above, keys)) continue;
        std::string place;
        for (const auto a : h.above) place += (a == any ? std::string("（名称）") : std::string(a)) + " → ";
        out.push_back(place + std::string(h.name));
    }
    return out;
}

std::string either(const std::vector<std::string>& places) {
    std::string out;
    for (const auto& p : places) out += (out.empty() ? "" : " 或 ") + p;
    return out;
}

struct Finder {
    const std::vector<Home> homes;
    const std::string& source;
    std::vector<std::string> out;
    std::vector<std::string> keys;  // of the mapping being read

    void find(const ConfigNode& node, const std::vector<KnownKey>& known);
};

void Finder::find(const ConfigNode& node, const std::vector<KnownKey>& known) {
    if (!node.is_map() || known.empty()) return;
    std::string path;
    for (const auto& k : keys) path += (path.empty() ? "" : " → ") + k;
    for (const auto& entry : node.entries()) {
        const std::string& key = entry.first;
        const ConfigNode& value = entry.second;
        const std::string at = path.empty() ? key : path + " → " + key;
        const auto below = [&](const std::vector<KnownKey>& children) {
            keys.push_back(key);
            find(value, children);
            keys.pop_back();
        };
        const auto named = [&](std::string_view name) {
            return std::find_if(known.begin(), known.end(), [&](const KnownKey& k) { return k.name == name; });
        };
        if (const auto exact = named(key); exact != known.end()) {
            below(exact->children);
        } else if (const auto every = named(any); every != known.end()) {
            below(every->children);
        } else if (const auto places = places_of(key, keys, homes); !places.empty()) {
            out.push_back(source + ": 键 " + at + " 不在它该在的位置（已原样保留，在这里不起作用），是否想写 " +
                          either(places) + "？");
        } else if (const KnownKey* k = meant(key, known)) {
            out.push_back(source + ": 不认识的键 " + at + "（已原样保留），是否想写 " +
                          (path.empty() ? std::string(k->name) : path + " → " + std::string(k->name)) + "？");
        }
    }
}

}  // namespace

std::vector<std::string> likely_typos(const ConfigNode& root, const std::vector<KnownKey>& known,
                                      const std::string& source) {
    Finder finder{homes_in(known), source, {}, {}};
    finder.find(root, known);
    return std::move(finder.out);
}

std::vector<std::string> likely_typos(const ConfigNode& root, const std::string& source) {
    return likely_typos(root, known_keys(), source);
}

}  // namespace coursekit::settings
