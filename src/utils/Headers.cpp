#include <coursekit/headers.h>

#include "text/Ascii.h"

#include <algorithm>

namespace coursekit {

bool iequals(std::string_view a, std::string_view b) {
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return ascii::lower(x) == ascii::lower(y); });
}

Headers::Headers(std::initializer_list<Entry> entries) {
    for (const auto& [k, v] : entries) set(k, v);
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
