#include <coursekit/config.h>

#include "text/Utf8.h"

#include <re2/re2.h>
#include <yaml-cpp/eventhandler.h>
#include <yaml-cpp/yaml.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <optional>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <unordered_map>
#include <sys/stat.h>
#include <unistd.h>

namespace coursekit {
namespace fs = std::filesystem;

ConfigNode ConfigNode::null() { return {}; }

ConfigNode ConfigNode::boolean(bool value) {
    ConfigNode n;
    n.kind_ = Kind::Bool;
    n.text_ = value ? "true" : "false";
    return n;
}

ConfigNode ConfigNode::text(std::string value) {
    ConfigNode n;
    n.kind_ = Kind::Text;
    n.text_ = std::move(value);
    return n;
}

ConfigNode ConfigNode::number(std::string source_text) {
    ConfigNode n;
    n.kind_ = resolve_plain(source_text) == Kind::Float ? Kind::Float : Kind::Int;
    n.text_ = std::move(source_text);
    return n;
}

ConfigNode ConfigNode::list() {
    ConfigNode n;
    n.kind_ = Kind::List;
    return n;
}

ConfigNode ConfigNode::map() {
    ConfigNode n;
    n.kind_ = Kind::Map;
    return n;
}

double ConfigNode::as_double() const {
    std::string t;
    for (char c : text_)
        if (c != '_') t += c;
    if (t == ".inf" || t == ".Inf" || t == ".INF" || t == "+.inf" || t == "+.Inf" || t == "+.INF")
        return HUGE_VAL;
    if (t == "-.inf" || t == "-.Inf" || t == "-.INF") return -HUGE_VAL;
    if (t.find_first_of("nN") != std::string::npos && t.find('.') == 0) return NAN;
    if (kind_ == Kind::Int) {
        std::string_view body = t;
        const bool negative = body.starts_with('-');
        if (body.starts_with('-') || body.starts_with('+')) body.remove_prefix(1);
        int base = 10;
        if (body.starts_with("0x")) base = 16, body.remove_prefix(2);
        else if (body.starts_with("0b")) base = 2, body.remove_prefix(2);
        else if (body.size() > 1 && body.starts_with('0') && body.find(':') == std::string_view::npos) base = 8;
        if (body.find(':') != std::string_view::npos) {  // sexagesimal, 1:30 == 90
            double v = 0;
            std::stringstream parts{std::string(body)};
            for (std::string part; std::getline(parts, part, ':');) v = v * 60 + std::strtod(part.c_str(), nullptr);
            return negative ? -v : v;
        }
        // Summed as a double: a number too big for any integer type is still a number.
        double v = 0;
        for (char c : body) v = v * base + (c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10);
        return negative ? -v : v;
    }
    return std::strtod(t.c_str(), nullptr);  // out of range: ±HUGE_VAL, never an exception
}

const ConfigNode* ConfigNode::find(std::string_view key) const {
    for (const auto& [k, v] : entries_)
        if (k == key) return &v;
    return nullptr;
}

ConfigNode* ConfigNode::find(std::string_view key) {
    return const_cast<ConfigNode*>(static_cast<const ConfigNode&>(*this).find(key));
}

ConfigNode& ConfigNode::set(std::string_view key, ConfigNode value) {
    if (kind_ != Kind::Map) *this = map();
    if (auto* existing = find(key)) {
        *existing = std::move(value);
        return *existing;
    }
    entries_.emplace_back(std::string(key), std::move(value));
    return entries_.back().second;
}

bool ConfigNode::erase(std::string_view key) {
    return std::erase_if(entries_, [&](const Entry& e) { return e.first == key; }) > 0;
}

bool operator==(const ConfigNode& a, const ConfigNode& b) {
    return a.kind_ == b.kind_ && a.text_ == b.text_ && a.items_ == b.items_ && a.entries_ == b.entries_;
}

std::string_view kind_name(ConfigNode::Kind kind) {
    switch (kind) {
    case ConfigNode::Kind::Null: return "空值";
    case ConfigNode::Kind::Bool: return "布尔值";
    case ConfigNode::Kind::Int: return "整数";
    case ConfigNode::Kind::Float: return "小数";
    case ConfigNode::Kind::Text: return "文本";
    case ConfigNode::Kind::List: return "列表";
    case ConfigNode::Kind::Map: return "映射";
    }
    return "?";
}

ConfigNode::Kind resolve_plain(std::string_view text) {
    static const RE2 null_re("~|null|Null|NULL|");
    static const RE2 bool_re("yes|Yes|YES|no|No|NO|true|True|TRUE|false|False|FALSE|on|On|ON|off|Off|OFF");
    static const RE2 int_re(
        "[-+]?0b[0-1_]+|[-+]?0[0-7_]+|[-+]?(?:0|[1-9][0-9_]*)|[-+]?0x[0-9a-fA-F_]+"
        "|[-+]?[1-9][0-9_]*(?::[0-5]?[0-9])+");
    static const RE2 float_re(
        "[-+]?(?:[0-9][0-9_]*)\\.[0-9_]*(?:[eE][-+][0-9]+)?|\\.[0-9_]+(?:[eE][-+][0-9]+)?"
        "|[-+]?[0-9][0-9_]*(?::[0-5]?[0-9])+\\.[0-9_]*|[-+]?\\.(?:inf|Inf|INF)|\\.(?:nan|NaN|NAN)");
    const re2::StringPiece s(text.data(), text.size());
    if (RE2::FullMatch(s, null_re)) return ConfigNode::Kind::Null;
    if (RE2::FullMatch(s, bool_re)) return ConfigNode::Kind::Bool;
    if (RE2::FullMatch(s, int_re)) return ConfigNode::Kind::Int;
    if (RE2::FullMatch(s, float_re)) return ConfigNode::Kind::Float;
    return ConfigNode::Kind::Text;
}

namespace {

constexpr std::string_view tag_prefix = "tag:yaml.org,2002:";

std::string where(const std::string& source, const YAML::Mark& m) {
    return source + " 第 " + std::to_string(m.line + 1) + " 行第 " + std::to_string(m.column + 1) + " 列";
}

ConfigNode::Mark mark_of(const YAML::Node& n) {
    const auto m = n.Mark();
    return {m.line + 1, m.column + 1};
}

bool is_true_word(std::string_view t) {
    return t == "yes" || t == "Yes" || t == "YES" || t == "true" || t == "True" || t == "TRUE" || t == "on" ||
           t == "On" || t == "ON";
}

bool is_scalar_tag(std::string_view name) {
    return name == "bool" || name == "int" || name == "float" || name == "null";
}

[[noreturn]] void unsupported_tag(const YAML::Node& n, const std::string& source) {
    throw ConfigError(where(source, n.Mark()) + ": 不支持的标签 " + n.Tag() + "（只接受 YAML 标准标签）");
}

void check_collection_tag(const YAML::Node& n, const std::string& source, std::string_view standard) {
    const std::string& tag = n.Tag();
    if (tag == "?" || tag == "!" || tag.empty() || tag == std::string(tag_prefix) + std::string(standard)) return;
    unsupported_tag(n, source);
}

// yaml-cpp 0.7 turns the escapes \N and \_ into the single bytes 0x85 and 0xA0 instead of the
// UTF-8 forms of U+0085 and U+00A0; the file itself was checked, so those bytes come from there.
std::string scalar_text(const YAML::Node& n, const std::string& source) {
    std::string text = n.Scalar();
    for (std::size_t i = 0; i < text.size();) {
        const auto d = utf8::decode(text, i);
        if (d.length != 0) {
            i += d.length;
            continue;
        }
        const auto byte = static_cast<unsigned char>(text[i]);
        if (byte != 0x85 && byte != 0xA0) throw ConfigError(where(source, n.Mark()) + ": 转义序列得到的不是有效的 UTF-8 文本");
        text.insert(i, 1, '\xC2');
        i += 2;
    }
    if (text.find('\0') != std::string::npos) throw ConfigError(where(source, n.Mark()) + ": 文本中含有 NUL 字符");
    return text;
}

ConfigNode convert_scalar(const YAML::Node& n, const std::string& source) {
    const std::string& tag = n.Tag();
    const std::string value = scalar_text(n, source);
    ConfigNode::Kind kind;
    if (tag == "?") {
        kind = resolve_plain(value);
    } else if (tag == "!" || tag == std::string(tag_prefix) + "str") {
        kind = ConfigNode::Kind::Text;
    } else if (tag.starts_with(tag_prefix) && is_scalar_tag(std::string_view(tag).substr(tag_prefix.size()))) {
        const std::string_view name = std::string_view(tag).substr(tag_prefix.size());
        const auto plain = resolve_plain(value);
        const bool fits = (name == "bool" && plain == ConfigNode::Kind::Bool) ||
                          (name == "int" && plain == ConfigNode::Kind::Int) ||
                          (name == "float" && (plain == ConfigNode::Kind::Float || plain == ConfigNode::Kind::Int)) ||
                          (name == "null" && plain == ConfigNode::Kind::Null);
        if (!fits)
            throw ConfigError(where(source, n.Mark()) + ": 值 \"" + value + "\" 不符合标签 !!" + std::string(name));
        kind = name == "float" ? ConfigNode::Kind::Float : plain;
    } else {
        unsupported_tag(n, source);
    }
    ConfigNode out;
    switch (kind) {
    case ConfigNode::Kind::Null: out = ConfigNode::null(); break;
    case ConfigNode::Kind::Bool: out = ConfigNode::boolean(is_true_word(value)); break;
    case ConfigNode::Kind::Int:
    case ConfigNode::Kind::Float: out = ConfigNode::number(value); break;
    default: out = ConfigNode::text(value); break;
    }
    return out;
}

ConfigNode convert(const YAML::Node& n, const std::string& source, int depth);

// A mapping in linear time: a repeated key replaces the earlier value in its place, found through
// an index rather than by walking the keys read so far.
ConfigNode mapping_of(const YAML::Node& n, const std::string& source, int depth) {
    ConfigNode out = ConfigNode::map();
    std::unordered_map<std::string, std::size_t> index;
    for (const auto& kv : n) {
        if (!kv.first.IsScalar() && !kv.first.IsNull())
            throw ConfigError(where(source, kv.first.Mark()) + ": 映射的键必须是标量");
        std::string key = kv.first.IsNull() ? "" : scalar_text(kv.first, source);
        ConfigNode value = convert(kv.second, source, depth + 1);
        if (const auto at = index.find(key); at != index.end()) {
            out.entry_at(at->second) = std::move(value);
            continue;
        }
        index.emplace(key, index.size());
        out.append(std::move(key), std::move(value));
    }
    return out;
}

ConfigNode convert(const YAML::Node& n, const std::string& source, int depth) {
    if (depth > 64) throw ConfigError(where(source, n.Mark()) + ": 嵌套过深");
    ConfigNode out;
    switch (n.Type()) {
    case YAML::NodeType::Undefined:
    case YAML::NodeType::Null:
        out = ConfigNode::null();
        break;
    case YAML::NodeType::Scalar:
        out = convert_scalar(n, source);
        break;
    case YAML::NodeType::Sequence:
        check_collection_tag(n, source, "seq");
        out = ConfigNode::list();
        for (const auto& item : n) out.items().push_back(convert(item, source, depth + 1));
        break;
    case YAML::NodeType::Map:
        check_collection_tag(n, source, "map");
        out = mapping_of(n, source, depth);
        break;
    }
    out.set_mark(mark_of(n));
    return out;
}

// Offset of the first byte that is not valid UTF-8 (a NUL included), or npos.
std::size_t invalid_utf8_at(std::string_view text) {
    return std::min(utf8::first_invalid(text), text.find('\0'));
}

long line_of(std::string_view text, std::size_t offset) {
    const auto before = text.substr(0, offset);
    return static_cast<long>(std::count(before.begin(), before.end(), '\n')) + 1;
}

// Characters that yaml-cpp does not read back as written outside double quotes: controls (a lone
// CR comes back as a line break), DEL, and the Unicode line breaks and byte order mark.
bool has_unsafe_characters(std::string_view text, bool line_breaks_allowed) {
    for (unsigned char c : text)
        if ((c < 0x20 && !(line_breaks_allowed && c == '\n')) || c == 0x7f) return true;
    for (const char* mark : {"\xC2\x85", "\xE2\x80\xA8", "\xE2\x80\xA9", "\xEF\xBB\xBF"})
        if (text.find(mark) != std::string_view::npos) return true;
    return false;
}

// A plain text that starts like a document marker would end the document when read back.
bool looks_like_marker(std::string_view text) { return text.starts_with("---") || text.starts_with("..."); }

bool needs_quotes(const std::string& text) {
    return resolve_plain(text) != ConfigNode::Kind::Text || has_unsafe_characters(text, false) || looks_like_marker(text);
}

// A literal block reads back unchanged only for text of this shape.
bool fits_literal_block(const std::string& text) {
    if (text.find('\n') == std::string::npos || !text.ends_with('\n') || text.ends_with("\n\n")) return false;
    if (text.front() == ' ' || text.front() == '\n' || text.front() == '\t') return false;
    if (text.find("\n---") != std::string::npos || text.find("\n...") != std::string::npos) return false;
    return resolve_plain(text) == ConfigNode::Kind::Text && !has_unsafe_characters(text, true) && !looks_like_marker(text);
}

void emit(YAML::Emitter& out, const ConfigNode& n) {
    switch (n.kind()) {
    case ConfigNode::Kind::Null: out << YAML::Null; break;
    case ConfigNode::Kind::Bool: out << n.as_bool(); break;
    case ConfigNode::Kind::Int:
    case ConfigNode::Kind::Float: out << n.scalar(); break;
    case ConfigNode::Kind::Text:
        if (fits_literal_block(n.scalar()))
            out << YAML::Literal << n.scalar();
        else if (needs_quotes(n.scalar()))
            out << YAML::DoubleQuoted << n.scalar();
        else
            out << n.scalar();
        break;
    case ConfigNode::Kind::List:
        if (n.items().empty()) {
            out << YAML::Flow << YAML::BeginSeq << YAML::EndSeq;
            break;
        }
        out << YAML::Block << YAML::BeginSeq;
        for (const auto& item : n.items()) emit(out, item);
        out << YAML::EndSeq;
        break;
    case ConfigNode::Kind::Map:
        if (n.entries().empty()) {
            out << YAML::Flow << YAML::BeginMap << YAML::EndMap;
            break;
        }
        out << YAML::Block << YAML::BeginMap;
        for (const auto& [key, value] : n.entries()) {
            out << YAML::Key;
            // YAML allows an implicit key of at most 1024 characters; escapes can make one longer
            if (key.size() > 200) out << YAML::LongKey;
            if (needs_quotes(key) && !key.empty()) out << YAML::DoubleQuoted;
            out << key << YAML::Value;
            emit(out, value);
        }
        out << YAML::EndMap;
        break;
    }
}

std::string sys_error(int err) { return std::strerror(err); }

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

// Where `after` first differs from `before`: the key path and how, or nothing when they are equal.
std::optional<std::string> first_difference(const ConfigNode& before, const ConfigNode& after, const std::string& path) {
    const std::string here = path.empty() ? "文档" : path;
    if (before.kind() != after.kind()) return here + " 的类型会变";
    if (before.is_scalar())
        return before.scalar() == after.scalar() ? std::nullopt
                                                 : std::optional(here + " 的值会变: " + text_change(before.scalar(), after.scalar()));
    if (before.items().size() != after.items().size() || before.entries().size() != after.entries().size())
        return here + " 的条目数会变";
    for (std::size_t i = 0; i < before.items().size(); ++i)
        if (auto d = first_difference(before.items()[i], after.items()[i], here + " → 第 " + std::to_string(i + 1) + " 项")) return d;
    for (std::size_t i = 0; i < before.entries().size(); ++i) {
        const auto& [key, value] = before.entries()[i];
        const std::string at = path.empty() ? key : path + " → " + key;
        if (key != after.entries()[i].first) return at + " 的键会变: " + text_change(key, after.entries()[i].first);
        if (auto d = first_difference(value, after.entries()[i].second, at)) return d;
    }
    return std::nullopt;
}

class Descriptor {
public:
    explicit Descriptor(int fd) : fd_(fd) {}
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    ~Descriptor() { ::close(fd_); }
    int get() const { return fd_; }

private:
    int fd_;
};

class TempFile {
public:
    explicit TempFile(const fs::path& target) : path_(target.string() + ".tmp-XXXXXX") {
        fd_ = ::mkstemp(path_.data());
        if (fd_ < 0) throw ConfigError("无法写入 " + target.string() + ": 不能创建临时文件 (" + sys_error(errno) + ")");
    }
    TempFile(const TempFile&) = delete;
    TempFile& operator=(const TempFile&) = delete;
    ~TempFile() {
        if (fd_ >= 0) ::close(fd_);
        if (!committed_) ::unlink(path_.c_str());
    }
    int fd() const { return fd_; }
    const std::string& path() const { return path_; }
    int close() {
        const int rc = ::close(fd_);
        fd_ = -1;
        return rc;
    }
    void committed() { committed_ = true; }

private:
    std::string path_;
    int fd_ = -1;
    bool committed_ = false;
};

// The file that `link` names after every symbolic link is followed; `link` itself when it is
// none or the file does not exist yet.
fs::path file_behind(const fs::path& link) {
    std::error_code ec;
    if (!fs::is_symlink(fs::symlink_status(link, ec))) return link;
    const fs::path target = fs::weakly_canonical(link, ec);
    if (ec) throw ConfigError("无法写入 " + link.string() + ": 无法解析它所链接的文件 (" + ec.message() + ")");
    return target;
}

mode_t mode_for(const fs::path& target) {
    struct stat st{};
    if (::stat(target.c_str(), &st) == 0) return st.st_mode & 07777;
    const mode_t mask = ::umask(0);
    ::umask(mask);
    return 0666 & ~mask;
}

void write_all(int fd, std::string_view bytes, const fs::path& target) {
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) throw ConfigError("无法写入 " + target.string() + ": " + sys_error(errno));
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
}

void sync_folder(const fs::path& folder) {
    const int dir = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY);
    if (dir < 0) return;
    ::fsync(dir);
    ::close(dir);
}

// Counts the documents of a stream without building them. yaml-cpp 0.7's LoadAll never ends on
// a stream with a stray ',' at its top level: every call yields one more empty document at the
// same place without moving on. Such a document is reported as the syntax error it is.
class DocumentWalk final : public YAML::EventHandler {
public:
    int documents = 0;
    bool bare_null = false;  // the latest document is one null node
    YAML::Mark first;        // where the latest document's first node is

    void OnDocumentStart(const YAML::Mark&) override {
        ++documents;
        events_ = 0;
    }
    void OnDocumentEnd() override {}
    std::optional<YAML::Mark> anchor;  // where the first anchor or alias stands

    void OnNull(const YAML::Mark& m, YAML::anchor_t a) override { note(m, true, a); }
    void OnAlias(const YAML::Mark& m, YAML::anchor_t) override { note(m, false, 1); }
    void OnScalar(const YAML::Mark& m, const std::string&, YAML::anchor_t a, const std::string&) override {
        note(m, false, a);
    }
    void OnSequenceStart(const YAML::Mark& m, const std::string&, YAML::anchor_t a, YAML::EmitterStyle::value) override {
        note(m, false, a);
    }
    void OnSequenceEnd() override {}
    void OnMapStart(const YAML::Mark& m, const std::string&, YAML::anchor_t a, YAML::EmitterStyle::value) override {
        note(m, false, a);
    }
    void OnMapEnd() override {}

private:
    void note(const YAML::Mark& m, bool null, YAML::anchor_t a) {
        if (a != YAML::NullAnchor && !anchor) anchor = m;
        if (events_++ == 0) {
            first = m;
            bare_null = null;
        } else {
            bare_null = false;
        }
    }
    int events_ = 0;
};

int count_documents(const std::string& text, const std::string& source) {
    std::stringstream in(text);
    YAML::Parser parser(in);
    DocumentWalk walk;
    int previous_pos = -1;
    bool previous_bare_null = false;
    while (parser.HandleNextDocument(walk)) {
        if (walk.bare_null && previous_bare_null && walk.first.pos == previous_pos)
            throw ConfigError(where(source, walk.first) + ": YAML 格式错误: 无法解析这里的内容");
        // Aliases would be expanded into copies, without bound while reading (a kilobyte of
        // nested aliases grows to gigabytes) and for good on the next save.
        if (walk.anchor)
            throw ConfigError(where(source, *walk.anchor) + ": 不支持 YAML 锚点和别名（& 与 *），请把值直接写出来");
        previous_pos = walk.first.pos;
        previous_bare_null = walk.bare_null;
    }
    return walk.documents;
}

// Opens without blocking (a FIFO would wait for a writer) and follows links: a settings file
// kept elsewhere and linked here is the user's choice.
std::string read_settings_file(const fs::path& path) {
    const std::string name = path.string();
    const int raw = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (raw < 0 && errno == ENOENT) {
        std::error_code ec;
        const fs::path folder = fs::absolute(path, ec).parent_path();
        throw MissingSettingsFile("找不到 " + path.filename().string() + "（在 " + folder.string() + " 中查找）");
    }
    if (raw < 0) throw ConfigError("无法读取 " + name + ": " + sys_error(errno));
    const Descriptor fd(raw);
    struct stat st{};
    if (::fstat(fd.get(), &st) != 0) throw ConfigError("无法读取 " + name + ": " + sys_error(errno));
    if (S_ISDIR(st.st_mode)) throw ConfigError("无法读取 " + name + ": 这是一个文件夹，不是文件");
    if (!S_ISREG(st.st_mode)) throw ConfigError("无法读取 " + name + ": 不是普通文件（设备、管道或套接字），拒绝读取");
    const auto too_large = [&] {
        return ConfigError("无法读取 " + name + ": 文件大于 " + std::to_string(max_settings_file >> 10) +
                           " KiB，不像是设置文件，拒绝读取");
    };
    if (static_cast<std::uintmax_t>(st.st_size) > max_settings_file) throw too_large();
    std::string bytes(max_settings_file + 1, '\0');
    std::size_t got = 0;
    while (got < bytes.size()) {  // the file may grow while it is read
        const ssize_t n = ::read(fd.get(), bytes.data() + got, bytes.size() - got);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) throw ConfigError("无法读取 " + name + ": " + sys_error(errno));
        if (n == 0) break;
        got += static_cast<std::size_t>(n);
    }
    if (got > max_settings_file) throw too_large();
    bytes.resize(got);
    return bytes;
}

}  // namespace

ConfigNode parse_yaml(std::string_view text, const std::string& source) {
    if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
    if (const auto bad = invalid_utf8_at(text); bad != std::string_view::npos)
        throw ConfigError(source + " 第 " + std::to_string(line_of(text, bad)) + " 行: 不是有效的 UTF-8 文本");
    YAML::Node document;
    try {
        const int documents = count_documents(std::string(text), source);
        if (documents == 0) throw ConfigError(source + ": 文件是空的");
        if (documents != 1)
            throw ConfigError(source + ": 应当恰好包含一个 YAML 文档，实际为 " + std::to_string(documents) + " 个");
        document = YAML::Load(std::string(text));
    } catch (const YAML::Exception& e) {
        throw ConfigError(where(source, e.mark) + ": YAML 格式错误: " + e.msg);
    }
    return convert(document, source, 0);
}

std::string emit_yaml(const ConfigNode& root) {
    YAML::Emitter out;
    out.SetIndent(2);
    emit(out, root);
    if (!out.good()) throw ConfigError("无法生成 YAML: " + out.GetLastError());
    std::string text = out.c_str();
    text += '\n';
    return text;
}

ConfigNode load_yaml_file(const fs::path& path) {
    return parse_yaml(read_settings_file(path), path.string());
}

std::string emit_checked(const ConfigNode& root, const std::string& source) {
    const std::string text = emit_yaml(root);
    ConfigNode back;
    try {
        back = parse_yaml(text, source);
    } catch (const ConfigError& e) {
        throw ConfigError("无法写入 " + source + ": 生成的 YAML 无法读回 (" + e.what() + ")");
    }
    if (auto d = first_difference(root, back, ""))
        throw ConfigError("无法写入 " + source + ": " + *d + "，文件未改动");
    return text;
}

void save_yaml_file(const fs::path& link, const ConfigNode& root) {
    const std::string text = emit_checked(root, link.string());
    // A linked file (a dotfiles checkout, say) is replaced where it lives, and the link stays.
    const fs::path path = file_behind(link);
    TempFile tmp(path);
    if (::fchmod(tmp.fd(), mode_for(path)) != 0)
        throw ConfigError("无法写入 " + path.string() + ": " + sys_error(errno));
    write_all(tmp.fd(), text, path);
    if (::fsync(tmp.fd()) != 0) throw ConfigError("无法写入 " + path.string() + ": " + sys_error(errno));
    if (tmp.close() != 0) throw ConfigError("无法写入 " + path.string() + ": " + sys_error(errno));
    if (::rename(tmp.path().c_str(), path.c_str()) != 0)
        throw ConfigError("无法写入 " + path.string() + ": " + sys_error(errno));
    tmp.committed();
    sync_folder(path.parent_path());
}

}  // namespace coursekit
