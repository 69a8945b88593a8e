#include <coursekit/headers.h>

#include "HeaderText.h"
#include "text/Ascii.h"

#include <algorithm>
#include <unordered_map>

namespace coursekit {

bool iequals(std::string_view a, std::string_view b) {
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return ascii::lower(x) == ascii::lower(y); });
}

Headers::Headers(std::initializer_list<Entry> entries) {
    for (const auto& [k, v] : entries) set(k, v);
}

namespace {

// One entry for each name (compared without regard to case), in the place of its first one; a
// later value of that name is folded into it by `fold`. Linear in the number of entries.
template <class Fold>
std::vector<Headers::Entry> grouped(std::vector<Headers::Entry> entries, Fold fold) {
    std::vector<Headers::Entry> out;
    std::unordered_map<std::string, std::size_t> place;  // lower-case name -> index in out
    out.reserve(entries.size());
    for (auto& [k, v] : entries) {
        const auto [at, added] = place.try_emplace(ascii::lower(k), out.size());
        if (added)
            out.emplace_back(std::move(k), std::move(v));
        else
            fold(out[at->second].second, std::move(v));
    }
    return out;
}

}  // namespace

Headers::Headers(std::vector<Entry> entries)
    : entries_(grouped(std::move(entries), [](std::string& kept, std::string&& later) { kept = std::move(later); })) {}

Headers joined_header_lines(std::vector<Headers::Entry> lines) {
    return Headers(grouped(std::move(lines), [](std::string& kept, std::string&& later) { (kept += ", ") += later; }));
}

void Headers::set(std::string_view name, std::string value) {
    for (auto& [k, v] : entries_)
        if (iequals(k, name)) {
            v = std::move(value);
            return;
        }
    entries_.emplace_back(std::string(name), std::move(value));
}

std::optional<std::string> Headers::get(std::string_view name) const {
    for (const auto& [k, v] : entries_)
        if (iequals(k, name)) return v;
    return std::nullopt;
}

void Headers::erase(std::string_view name) {
    std::erase_if(entries_, [&](const Entry& e) { return iequals(e.first, name); });
}

Headers Headers::overlaid(const Headers& over) const {
    Headers out = *this;
    for (const auto& [k, v] : over.entries_) out.set(k, v);
    return out;
}

}  // namespace coursekit
