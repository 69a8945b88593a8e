// A header set: HTTP header names to text values, in order.
#pragma once

#include <coursekit/export.h>

#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace coursekit {

class COURSEKIT_API Headers {
public:
    using Entry = std::pair<std::string, std::string>;

    Headers() = default;
    Headers(std::initializer_list<Entry> entries);
    // As set() of each entry in order, in time linear in their number.
    explicit Headers(std::vector<Entry> entries);

    // Replaces the entry of the same name (names compare without regard to case) or appends.
    void set(std::string_view name, std::string value);
    std::optional<std::string> get(std::string_view name) const;
    bool contains(std::string_view name) const { return get(name).has_value(); }
    void erase(std::string_view name);

    // `over` laid over this set: its entries replace those of the same name, new names come last.
    Headers overlaid(const Headers& over) const;

    const std::vector<Entry>& entries() const { return entries_; }
    bool empty() const { return entries_.empty(); }
    std::size_t size() const { return entries_.size(); }
    friend bool operator==(const Headers&, const Headers&) = default;

private:
    std::vector<Entry> entries_;
};

// Names compared as Headers compares them: ASCII letters without regard to case.
COURSEKIT_API bool iequals(std::string_view a, std::string_view b);

}  // namespace coursekit
