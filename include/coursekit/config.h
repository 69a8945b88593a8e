// The configuration tree read from config.yml, and the store GloConfig that holds it.
#pragma once

#include <coursekit/export.h>

#include <initializer_list>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace coursekit {

// A config.yml (or platform.yml) that cannot be read, parsed, written or has a wrong value.
class COURSEKIT_API ConfigError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// One node of a YAML document: a mapping in file order, a list, or a scalar that knows how it
// resolved. Scalars keep their source text, so a number is written back as it was read.
class COURSEKIT_API ConfigNode {
public:
    enum class Kind { Null, Bool, Int, Float, Text, List, Map };
    struct Mark {
        int line = 0;  // 1-based; 0 when the node was not read from a file
        int column = 0;
    };
    using Entry = std::pair<std::string, ConfigNode>;

    ConfigNode() = default;
    static ConfigNode null();
    static ConfigNode boolean(bool value);
    static ConfigNode text(std::string value);
    static ConfigNode number(std::string source_text);  // Int or Float by its text
    static ConfigNode list();
    static ConfigNode map();

    Kind kind() const { return kind_; }
    bool is_map() const { return kind_ == Kind::Map; }
    bool is_scalar() const { return kind_ != Kind::List && kind_ != Kind::Map; }
    const Mark& mark() const { return mark_; }
    void set_mark(Mark m) { mark_ = m; }

    // Scalars: the text as read ("true"/"false" for booleans, "" for null).
    const std::string& scalar() const { return text_; }
    bool as_bool() const { return text_ == "true"; }
    double as_double() const;  // Int or Float

    const std::vector<ConfigNode>& items() const { return items_; }
    std::vector<ConfigNode>& items() { return items_; }
    const std::vector<Entry>& entries() const { return entries_; }
    // For readers that keep their own index of the keys: the value of entry `i`, and a new key
    // appended without looking for an earlier one.
    ConfigNode& entry_at(std::size_t i) { return entries_[i].second; }
    void append(std::string key, ConfigNode value) { entries_.emplace_back(std::move(key), std::move(value)); }

    const ConfigNode* find(std::string_view key) const;
    ConfigNode* find(std::string_view key);
    // Replaces the value of `key` in place, or appends the key last.
    ConfigNode& set(std::string_view key, ConfigNode value);
    // Removes `key` and its value; false when there was none.
    bool erase(std::string_view key);

    // Equal content; where a node was read does not count.
    friend bool operator==(const ConfigNode& a, const ConfigNode& b);

private:
    Kind kind_ = Kind::Null;
    std::string text_;
    std::vector<ConfigNode> items_;
    std::vector<Entry> entries_;
    Mark mark_;
};

COURSEKIT_API std::string_view kind_name(ConfigNode::Kind kind);

// Typed reading of one key path with a default for a missing key. A value of the wrong type
// fails with a ConfigError that names the file, the key path and its line and column.
class COURSEKIT_API ConfigReader {
public:
    using Path = std::initializer_list<std::string_view>;
    ConfigReader(const ConfigNode& root, std::string source) : root_(root), source_(std::move(source)) {}

    const ConfigNode* lookup(Path path) const;  // nullptr when missing or null
    bool boolean(Path path, bool fallback) const;
    double seconds(Path path, double fallback) const;         // a number of 0 or more
    std::string text(Path path, std::string fallback) const;  // any scalar but a boolean
    std::vector<std::pair<std::string, std::string>> text_map(
        Path path, std::vector<std::pair<std::string, std::string>> fallback) const;
    [[noreturn]] void fail(Path path, const ConfigNode& node, std::string_view expected) const;

    const std::string& source() const { return source_; }

private:
    const ConfigNode& root_;
    std::string source_;
};

// The process-wide configuration store: config.yml as read at start, saved on leaving.
class COURSEKIT_API GloConfig {
public:
    static constexpr const char* file_name = "config.yml";
    // Defined once, in the library: an inline member would give each plug-in a copy of its own.
    static ConfigNode data;

    // Both act on the config.yml found at start, wherever the process has moved since.
    // Reads the file into `data`, replacing the tree; ConfigError when it cannot be read.
    static void init_yaml_data();
    // Writes `data` as leaving through the menu does: a cookie put into UserData -> cookie in
    // the clear is sealed first, the document must pass every rule that reading it applies
    // (size, depth, keys, values that read back the same) and the settings the next start
    // reads, and the file is replaced whole. ConfigError, or an error of the seal, with the
    // file as it was.
    static void release_yaml_data();

    static ConfigReader reader() { return ConfigReader(data, file_name); }
};

}  // namespace coursekit
