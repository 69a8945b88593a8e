// Reading settings files: bounded, strict about what YAML may construct, linear in the file.
#include "Yaml.h"

#include "AtomicFile.h"
#include "system/PathText.h"
#include "text/Utf8.h"

#include <yaml-cpp/eventhandler.h>
#include <yaml-cpp/yaml.h>

#include <algorithm>
#include <optional>
#include <sstream>
#include <unordered_map>

namespace coursekit {
namespace fs = std::filesystem;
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
        if (byte != 0x85 && byte != 0xA0)
            throw ConfigError(where(source, n.Mark()) + ": 转义序列得到的不是有效的 UTF-8 文本");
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
    if (depth > max_nesting) throw ConfigError(where(source, n.Mark()) + ": 嵌套过深");
    ConfigNode out;
    switch (n.Type()) {
        case YAML::NodeType::Undefined:
        case YAML::NodeType::Null: out = ConfigNode::null(); break;
        case YAML::NodeType::Scalar: out = convert_scalar(n, source); break;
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
std::size_t invalid_utf8_at(std::string_view text) { return std::min(utf8::first_invalid(text), text.find('\0')); }

long line_of(std::string_view text, std::size_t offset) {
    const auto before = text.substr(0, offset);
    return static_cast<long>(std::count(before.begin(), before.end(), '\n')) + 1;
}

// yaml-cpp's message of a syntax error, in the user's words, with what most likely caused it;
// one it has no words for is quoted as it is.
std::string syntax_message(const std::string& msg) {
    namespace M = YAML::ErrorMsg;
    static const std::pair<const char*, const char*> words[] = {
        {M::END_OF_MAP_FLOW, "{ 没有配对的 }，是否少了 }？"},
        {M::END_OF_SEQ_FLOW, "[ 没有配对的 ]，是否少了 ]？"},
        {M::END_OF_MAP, "映射在这里没有结束，是否缩进没有对齐？"},
        {M::END_OF_SEQ, "列表在这里没有结束，是否缩进没有对齐？"},
        {M::TAB_IN_INDENTATION, "缩进里有 Tab 字符，YAML 只能用空格缩进"},
        {M::EOF_IN_SCALAR, "引号里的文字到文件末尾也没有结束，是否少了一个引号？"},
        {M::DOC_IN_SCALAR, "文字中间出现了文档分隔符（--- 或 ...），是否少了引号？"},
        {M::CHAR_IN_SCALAR, "文字中有这里不能出现的字符，请给值加上引号"},
        {M::FLOW_END, "多出的 ] 或 }，是否多写了一个？"},
        {M::BLOCK_ENTRY, "这里不能开始列表项，是否 - 的缩进没有对齐？"},
        {M::MAP_KEY, "这里不能写键，是否缩进没有对齐？"},
        {M::MAP_VALUE, "这里不能写“键: 值”，是否缩进没有对齐，或值里的冒号需要加引号？"},
        {M::UNKNOWN_TOKEN, "无法识别这里的内容"},
        {M::INVALID_HEX, "转义的十六进制数字有误"},
        {M::INVALID_UNICODE, "无效的 Unicode 转义: "},
        {M::INVALID_ESCAPE, "未知的转义字符（含 \\ 的值请用单引号）: "},
        {M::ALIAS_NOT_FOUND, "* 之后没有别名"},
        {M::ANCHOR_NOT_FOUND, "& 之后没有锚点名"},
        {M::CHAR_IN_ALIAS, "别名中有不能出现的字符"},
        {M::CHAR_IN_ANCHOR, "锚点名中有不能出现的字符"},
        {M::MULTIPLE_TAGS, "一个值有两个标签"},
        {M::MULTIPLE_ANCHORS, "一个值有两个锚点"},
        {M::MULTIPLE_ALIASES, "一个值有两个别名"},
        {M::ALIAS_CONTENT, "别名之后不能再有内容"},
        {M::ZERO_INDENT_IN_BLOCK, "多行文字的缩进不能为 0"},
        {M::CHAR_IN_BLOCK, "多行文字中有意外的字符"},
        {M::UNKNOWN_ANCHOR, "引用的锚点没有定义"},
        {M::YAML_DIRECTIVE_ARGS, "%YAML 指令应当恰有一个参数"},
        {M::YAML_VERSION, "不支持的 YAML 版本: "},
        {M::YAML_MAJOR_VERSION, "YAML 主版本过高"},
        {M::REPEATED_YAML_DIRECTIVE, "%YAML 指令重复"},
        {M::TAG_DIRECTIVE_ARGS, "%TAG 指令应当恰有两个参数"},
        {M::REPEATED_TAG_DIRECTIVE, "%TAG 指令重复"},
        {M::CHAR_IN_TAG_HANDLE, "标签名中有不能出现的字符"},
        {M::TAG_WITH_NO_SUFFIX, "标签没有后缀"},
        {M::END_OF_VERBATIM_TAG, "标签 !<…> 没有结束"},
    };
    for (const auto& [english, chinese] : words) {
        const std::string_view e = english;
        if (msg == e) return chinese;
        if (e.ends_with(": ") && msg.starts_with(e)) return chinese + msg.substr(e.size());
    }
    return "无法解析 (" + msg + ")";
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
    void OnSequenceStart(const YAML::Mark& m, const std::string&, YAML::anchor_t a,
                         YAML::EmitterStyle::value) override {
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
        throw ConfigError(where(source, e.mark) + ": YAML 格式错误: " + syntax_message(e.msg));
    }
    return convert(document, source, 0);
}

ConfigNode load_yaml_file(const fs::path& path) { return parse_yaml(read_settings_file(path), sys::path_text(path)); }

}  // namespace coursekit
