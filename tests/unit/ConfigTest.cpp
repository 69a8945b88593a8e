#include <coursekit/config.h>

#include "config/AtomicFile.h"
#include "config/Settings.h"
#include "config/Yaml.h"
#include "support/Process.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <functional>

namespace coursekit {
namespace {
using test::read_file;
using test::TempDir;
using test::write_file;
using ::testing::HasSubstr;

constexpr const char* sample = R"(GloConfig:
  debug:
    enable: yes
    level: INFO
  headers:
    User-Agent: agent/1.0
  timeout: 10
  delay:
    enable: off
    time: 0.5
UserData:
  auto-sign: true
  cookie: ''
InfoStr:
  instructions: |
    欢迎使用
    第二行
  signStr: "请选择:"
  errSignMode: 输入有误
  quoted_number: "0123"
  quoted_bool: 'yes'
  plain_number: 0123
Extra:
  list: [1, two, {k: v}]
  empty_map: {}
)";

TEST(ConfigRoundTrip, SavedDocumentLoadsToTheSameTree) {
    TempDir dir;
    const auto file = dir / "config.yml";
    const ConfigNode tree = parse_yaml(sample, "config.yml");
    save_yaml_file(file, tree);
    const std::string written = read_file(file);

    EXPECT_EQ(load_yaml_file(file), tree);
    EXPECT_THAT(written, HasSubstr("欢迎使用"));      // not escaped
    EXPECT_THAT(written, HasSubstr("enable: true"));  // yes written back as true
    EXPECT_THAT(written, HasSubstr("enable: false"));
    EXPECT_THAT(written, HasSubstr("empty_map: {}"));
    // keys keep the file's order
    EXPECT_LT(written.find("GloConfig"), written.find("UserData"));
    EXPECT_LT(written.find("UserData"), written.find("InfoStr"));
    EXPECT_LT(written.find("InfoStr"), written.find("Extra"));
}

TEST(ConfigRoundTrip, ScalarsKeepWhatTheyResolvedTo) {
    TempDir dir;
    save_yaml_file(dir / "c.yml", parse_yaml(sample, "c"));
    const ConfigNode back = load_yaml_file(dir / "c.yml");
    const ConfigReader r(back, "c");
    EXPECT_EQ(r.lookup({"InfoStr", "quoted_number"})->kind(), ConfigNode::Kind::Text);
    EXPECT_EQ(r.lookup({"InfoStr", "quoted_number"})->scalar(), "0123");
    EXPECT_EQ(r.lookup({"InfoStr", "quoted_bool"})->kind(), ConfigNode::Kind::Text);
    EXPECT_EQ(r.lookup({"InfoStr", "plain_number"})->kind(), ConfigNode::Kind::Int);
    EXPECT_EQ(r.lookup({"GloConfig", "delay", "time"})->kind(), ConfigNode::Kind::Float);
    EXPECT_TRUE(r.boolean({"GloConfig", "debug", "enable"}, false));
    EXPECT_EQ(r.text({"InfoStr", "instructions"}, ""), "欢迎使用\n第二行\n");
}

// The one reading of a YAML 1.1 int, which the tree's numbers and Python's ints both take.
struct IntCase {
    const char* name;
    const char* text;
    double value;
    friend void PrintTo(const IntCase& c, std::ostream* os) { *os << c.name; }
};

class ConfigInts : public ::testing::TestWithParam<IntCase> {};

TEST_P(ConfigInts, ReadInEveryFormOfYaml11) {
    const ConfigNode n = parse_yaml(std::string("v: ") + GetParam().text, "c").entries().at(0).second;
    ASSERT_EQ(n.kind(), ConfigNode::Kind::Int) << GetParam().text;
    EXPECT_EQ(n.as_double(), GetParam().value) << GetParam().text;
}

INSTANTIATE_TEST_SUITE_P(Cases, ConfigInts,
                         ::testing::Values(IntCase{"Decimal", "1_000", 1000}, IntCase{"Zero", "0", 0},
                                           IntCase{"Signed", "+7", 7}, IntCase{"Negative", "-12", -12},
                                           IntCase{"Octal", "010", 8}, IntCase{"NegativeOctal", "-017", -15},
                                           IntCase{"Hex", "0x1_F", 31}, IntCase{"Binary", "0b101", 5},
                                           IntCase{"BaseSixty", "1:30", 90}, IntCase{"NegativeBaseSixty", "-1:30", -90},
                                           IntCase{"ThreeGroups", "1:00:05", 3605},
                                           IntCase{"PastAnyIntegerType", "100000000000000000000000", 1e23}),
                         [](const auto& info) { return info.param.name; });

TEST(ConfigRoundTrip, TextsThatNeedQuotingReadBackUnchanged) {
    const std::vector<std::string> texts = {
        "true", "No", "~", "", "12", "1.5", "0x1F", ".inf", "- item", "a: b", "#x", "  lead", "trail  ", "two\nlines",
        "end\n\n", "\ttab", "引号\"和'单引号", "{not: map}", "*alias", "100%", "line\r\n",
        // found by fuzzing: a lone CR, document markers, markers inside a literal block, Unicode breaks
        "a\rb", "---", "... end", "one\n--- two\n", "nel\xC2\x85", "ls\xE2\x80\xA8",
        "\xEF\xBB\xBF"
        "bom"};
    ConfigNode root = ConfigNode::map();
    for (std::size_t i = 0; i < texts.size(); ++i) root.set("k" + std::to_string(i), ConfigNode::text(texts[i]));
    root.set("yes", ConfigNode::text("key that looks like a boolean"));
    root.set(std::string(1500, 'k'), ConfigNode::text("a key longer than an implicit key may be"));
    const ConfigNode back = parse_yaml(emit_yaml(root), "t");
    EXPECT_EQ(back, root) << emit_yaml(root);
}

// yaml-cpp 0.7 reads the escapes \N and \_ as single bytes that are not UTF-8 (found by fuzzing).
TEST(ConfigRoundTrip, EscapesGiveUtf8Texts) {
    const ConfigNode tree = parse_yaml("a: \"x\\Ny\\_z\\L\"\n", "c");
    EXPECT_EQ(tree.find("a")->scalar(), "x\xC2\x85y\xC2\xA0z\xE2\x80\xA8");
    EXPECT_EQ(parse_yaml(emit_yaml(tree), "c"), tree);
}

TEST(ConfigStore, NewKeyComesLastInItsMapping) {
    ConfigNode tree = parse_yaml("UserData:\n  auto-sign: true\nInfoStr: {}\n", "c");
    tree.find("UserData")->set("cookie", ConfigNode::text("x"));
    const std::string text = emit_yaml(tree);
    EXPECT_LT(text.find("auto-sign"), text.find("cookie"));
    EXPECT_LT(text.find("cookie"), text.find("InfoStr"));
}

// yaml-cpp writes noncharacters as U+FFFD (found by fuzzing): the save names the key and refuses.
// Any other change on the way back is refused the same way.
TEST(ConfigSave, NoncharacterIsRefusedWithItsKey) {
    TempDir dir;
    const auto file = dir / "config.yml";
    write_file(file, "old: 1\n");
    // two lines without a final break: written double-quoted, where yaml-cpp changes the character
    const ConfigNode tree = parse_yaml("InfoStr:\n  instructions: \"a\\uFDDB\\nb\"\n", "c");
    try {
        save_yaml_file(file, tree);
        ADD_FAILURE() << "saved";
    } catch (const ConfigError& e) {
        EXPECT_THAT(e.what(), HasSubstr("InfoStr → instructions 的值会变: 第 2 字节处的 U+FDDB 会读回为 U+FFFD"));
    }
    EXPECT_EQ(read_file(file), "old: 1\n");
}

// What reading refuses, saving refuses first, naming where or how much, with the old file as it
// was: the next start would refuse the file. Right at the bounds it saves and reads back.
TEST(ConfigSave, RefusesWhatReadingWouldRefuse) {
    const auto nested = [](int levels) {
        ConfigNode node = ConfigNode::text("底");
        for (int i = 0; i < levels; ++i) {
            ConfigNode outer = ConfigNode::map();
            outer.set("d", std::move(node));
            node = std::move(outer);
        }
        return node;
    };
    const auto notes = [](std::size_t bytes) {
        ConfigNode tree = ConfigNode::map();
        tree.set("notes", ConfigNode::text(std::string(bytes, 'x')));
        return tree;
    };
    const std::size_t file_at_the_bound = max_settings_file - std::string("notes: \n").size();
    TempDir dir;
    const auto file = dir / "config.yml";
    for (const ConfigNode& fits : {nested(max_nesting), notes(file_at_the_bound)}) {
        save_yaml_file(file, fits);
        EXPECT_EQ(load_yaml_file(file), fits);
    }
    write_file(file, "old: 1\n");
    const std::pair<ConfigNode, std::string> refused[] = {
        {nested(max_nesting + 1), ": d → d → d"},
        {nested(max_nesting + 1), " 嵌套超过 64 层，读取时会被拒绝"},
        {notes(file_at_the_bound + 1), ": 要写入的内容有 1025 KiB，大于读取时允许的 1024 KiB"},
    };
    for (const auto& [tree, why] : refused) {
        try {
            save_yaml_file(file, tree);
            ADD_FAILURE() << "saved, though reading refuses it: " << why;
        } catch (const ConfigError& e) {
            EXPECT_THAT(e.what(), HasSubstr(why));
        }
        EXPECT_EQ(read_file(file), "old: 1\n");
    }
}

TEST(ConfigSave, FailedSaveKeepsTheOldFile) {
    if (::geteuid() == 0) {
        // root ignores folder permissions; a path whose folder is a file fails for everyone
        TempDir dir;
        write_file(dir / "plain", "x");
        EXPECT_THROW(save_yaml_file(dir / "plain" / "config.yml", ConfigNode::map()), ConfigError);
        return;
    }
    TempDir dir;
    const auto file = dir / "config.yml";
    write_file(file, "old: 1\n");
    ::chmod(dir.path().c_str(), 0500);
    try {
        save_yaml_file(file, parse_yaml("new: 2\n", "c"));
        ADD_FAILURE() << "save into a read-only folder succeeded";
    } catch (const ConfigError& e) {
        EXPECT_THAT(e.what(), HasSubstr("config.yml"));
    }
    ::chmod(dir.path().c_str(), 0700);
    EXPECT_EQ(read_file(file), "old: 1\n");
}

TEST(ConfigSave, KeepsPermissionBitsAndLeavesNoTemporaryFile) {
    TempDir dir;
    const auto file = dir / "config.yml";
    write_file(file, "a: 1\n");
    ::chmod(file.c_str(), 0640);
    save_yaml_file(file, parse_yaml("a: 2\n", "c"));
    struct stat st {};
    ::stat(file.c_str(), &st);
    EXPECT_EQ(st.st_mode & 0777, 0640u);
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1);
}

struct BadFile {
    const char* name;
    std::string bytes;
    const char* expected;  // part of the message
    friend void PrintTo(const BadFile& c, std::ostream* os) { *os << c.name; }
};

// Nine levels of nine aliases each: about a kilobyte that expands to 9^9 copies.
std::string laughs() {
    std::string text = "l0: &l0 [\"lol\"]\n";
    for (int level = 1; level <= 9; ++level) {
        text += "l" + std::to_string(level) + ": &l" + std::to_string(level) + " [";
        for (int i = 0; i < 9; ++i) text += (i ? ", *l" : "*l") + std::to_string(level - 1);
        text += "]\n";
    }
    return text;
}

class ConfigBadFile : public ::testing::TestWithParam<BadFile> {};

TEST_P(ConfigBadFile, FailsWithWhereAndWhat) {
    TempDir dir;
    write_file(dir / "config.yml", GetParam().bytes);
    try {
        load_yaml_file(dir / "config.yml");
        FAIL() << "loaded";
    } catch (const ConfigError& e) {
        EXPECT_THAT(e.what(), HasSubstr("config.yml"));
        EXPECT_THAT(e.what(), HasSubstr(GetParam().expected));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ConfigBadFile,
    ::testing::Values(
        BadFile{"Malformed", "a: [1, 2\nb: 3\n", "第 2 行第 2 列: YAML 格式错误: [ 没有配对的 ]，是否少了 ]？"},
        BadFile{"TabInIndentation", "a:\n  b: 1\n\tc: 2\n", "第 3 行第 1 列: YAML 格式错误: 缩进里有 Tab 字符"},
        BadFile{"UnknownEscape", "a: \"C:\\qa\"\n", "未知的转义字符（含 \\ 的值请用单引号）: q"},
        BadFile{"BadIndent", "a:\n  b: 1\n c: 2\n", "YAML 格式错误"},
        BadFile{"NotUtf8", "a: 1\nb: \xff\xfe\n", "第 2 行: 不是有效的 UTF-8"},
        BadFile{"StrayContinuationBytes", "a: 1\nb: \x84\x84\n", "第 2 行: 不是有效的 UTF-8"},  // found by fuzzing
        BadFile{"OverlongForm", "a: \xc0\xb1\n", "第 1 行: 不是有效的 UTF-8"},
        BadFile{"Surrogate", "a: \xed\xa0\x80\n", "第 1 行: 不是有效的 UTF-8"},
        BadFile{"CutShort", "a: \xe4\xb8", "第 1 行: 不是有效的 UTF-8"},
        // yaml-cpp's own reader of a stream never ends on these two (found by fuzzing)
        BadFile{"StrayComma", "# settings\n,\n", "第 2 行第 1 列: YAML 格式错误"},
        BadFile{"CommaAfterAScalar", "\"x\" ,a\n", "第 1 行第 5 列: YAML 格式错误"},
        BadFile{"TwoDocuments", "a: 1\n---\nb: 2\n", "一个 YAML 文档"},
        BadFile{"ApplicationTag", "a: !!python/object:os.system ls\n", "不支持的标签"},
        BadFile{"TagMismatch", "a: !!int abc\n", "!!int"},
        // each alias would be expanded into a copy: a kilobyte of them grows past gigabytes
        BadFile{"NestedAliases", laughs(), "第 1 行第 5 列: 不支持 YAML 锚点和别名"},
        BadFile{"AnchorAlone", "a: &x 1\nb: 2\n", "第 1 行第 4 列: 不支持 YAML 锚点和别名"},
        BadFile{"MergeKey", "base: &b {k: 1}\nc:\n  <<: *b\n", "不支持 YAML 锚点和别名"},
        BadFile{"AnchoredKey", "? &k a\n: 1\n", "不支持 YAML 锚点和别名"},
        BadFile{"AnchoredList", "a: &l [1, 2]\nb: *l\n", "不支持 YAML 锚点和别名"}),
    [](const auto& info) { return info.param.name; });

TEST(ConfigBadFile, MissingFileNamesIt) {
    TempDir dir;
    EXPECT_THROW(
        {
            try {
                load_yaml_file(dir / "config.yml");
            } catch (const ConfigError& e) {
                EXPECT_THAT(e.what(), HasSubstr("config.yml"));
                throw;
            }
        },
        ConfigError);
}

struct SpecialFile {
    const char* name;
    std::function<void(const std::filesystem::path& file)> make;
    const char* expected;
    friend void PrintTo(const SpecialFile& c, std::ostream* os) { *os << c.name; }
};

class ConfigSpecialFile : public ::testing::TestWithParam<SpecialFile> {};

TEST_P(ConfigSpecialFile, IsRefusedWithoutBeingReadWhole) {
    TempDir dir;
    const auto file = dir / "config.yml";
    GetParam().make(file);
    try {
        load_yaml_file(file);
        FAIL() << "loaded";
    } catch (const ConfigError& e) {
        EXPECT_THAT(e.what(), HasSubstr(file.string()));
        EXPECT_THAT(e.what(), HasSubstr(GetParam().expected));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ConfigSpecialFile,
    ::testing::Values(
        SpecialFile{"LinkToDevZero", [](const auto& f) { std::filesystem::create_symlink("/dev/zero", f); },
                    "不是普通文件"},
        SpecialFile{"LinkToDevNull", [](const auto& f) { std::filesystem::create_symlink("/dev/null", f); },
                    "不是普通文件"},
        SpecialFile{"Fifo", [](const auto& f) { ASSERT_EQ(::mkfifo(f.c_str(), 0600), 0); }, "不是普通文件"},
        SpecialFile{"Folder", [](const auto& f) { std::filesystem::create_directory(f); }, "文件夹"},
        SpecialFile{"JustOverTheBound",
                    [](const auto& f) { write_file(f, "# " + std::string(max_settings_file - 2, 'x') + "\n"); },
                    "文件大于 1024 KiB"},
        SpecialFile{"LinkToALargeFile",
                    [](const auto& f) {
                        write_file(f.string() + ".big", std::string(4 * max_settings_file, '#'));
                        std::filesystem::create_symlink(f.string() + ".big", f);
                    },
                    "文件大于 1024 KiB"}),
    [](const auto& info) { return info.param.name; });

TEST(ConfigSpecialFile, AFileAtTheBoundAndALinkToAFileAreRead) {
    TempDir dir;
    write_file(dir / "real.yml", "a: 1\n# " + std::string(max_settings_file - 10, 'x') + "\n");
    std::filesystem::create_symlink(dir / "real.yml", dir / "config.yml");
    EXPECT_EQ(load_yaml_file(dir / "config.yml").find("a")->scalar(), "1");
}

TEST(ConfigSpecialFile, ASmallFileTakesMemoryForItsSizeNotForTheBound) {
    TempDir dir;
    write_file(dir / "config.yml", sample);
    const std::string bytes = read_settings_file(dir / "config.yml");
    EXPECT_EQ(bytes, sample);
    EXPECT_LT(bytes.capacity(), 16u << 10);
}

// A file that grows or shrinks between its size being taken and its reading.
struct ChangedFile {
    const char* name;
    std::size_t size_when_opened;
    std::size_t bytes_there;
    std::size_t per_read;  // what one read hands over at most
    std::size_t bytes_read;
    friend void PrintTo(const ChangedFile& c, std::ostream* os) { *os << c.name; }
};

class ConfigChangedFile : public ::testing::TestWithParam<ChangedFile> {};

TEST_P(ConfigChangedFile, IsReadToItsEndOrOneBytePastTheBound) {
    constexpr std::size_t limit = 1000;
    const ChangedFile& c = GetParam();
    std::string source(c.bytes_there, '\0');
    for (std::size_t i = 0; i < source.size(); ++i) source[i] = static_cast<char>('a' + i % 26);
    std::size_t at = 0;
    const std::string bytes = read_bounded(c.size_when_opened, limit, [&](char* into, std::size_t room) {
        const std::size_t n = std::min({room, c.per_read, source.size() - at});
        source.copy(into, n, at);
        at += n;
        return n;
    });
    EXPECT_EQ(bytes, source.substr(0, c.bytes_read));
}

INSTANTIATE_TEST_SUITE_P(Cases, ConfigChangedFile,
                         ::testing::Values(ChangedFile{"Unchanged", 300, 300, 4096, 300},
                                           ChangedFile{"UnchangedInShortReads", 300, 300, 7, 300},
                                           ChangedFile{"Empty", 0, 0, 4096, 0},
                                           ChangedFile{"GrewFromEmpty", 0, 900, 4096, 900},
                                           ChangedFile{"GrewInShortReads", 10, 999, 3, 999},
                                           ChangedFile{"GrewToTheBound", 10, 1000, 4096, 1000},
                                           ChangedFile{"GrewPastTheBound", 10, 5000, 4096, 1001},
                                           ChangedFile{"ShrankAfterOpening", 900, 20, 4096, 20}),
                         [](const auto& info) { return info.param.name; });

TEST(ConfigRead, RepeatedKeysKeepTheLastValueInTheFirstPlace) {
    const ConfigNode tree = parse_yaml("a: 1\nb: 2\na: 3\n", "config.yml");
    ASSERT_EQ(tree.entries().size(), 2u);
    EXPECT_EQ(tree.entries()[0].first, "a");
    EXPECT_EQ(tree.entries()[0].second.scalar(), "3");
}

struct LinkedSave {
    const char* name;
    std::vector<std::string> chain;  // links from config.yml on, each naming the next; the last is the file
    friend void PrintTo(const LinkedSave& c, std::ostream* os) { *os << c.name; }
};

class ConfigLinkedSave : public ::testing::TestWithParam<LinkedSave> {};

TEST_P(ConfigLinkedSave, WritesTheFileBehindTheLinksAndKeepsThem) {
    TempDir dir;
    const auto& chain = GetParam().chain;
    for (const auto& hop : chain) std::filesystem::create_directories((dir / hop).parent_path());
    write_file(dir / chain.back(), "a: 1\n");
    ::chmod((dir / chain.back()).c_str(), 0640);
    std::filesystem::path link = dir / "config.yml";
    for (const auto& hop : chain) {
        std::filesystem::create_symlink(dir / hop, link);
        link = dir / hop;
    }
    ConfigNode tree = load_yaml_file(dir / "config.yml");
    tree.set("b", ConfigNode::text("two"));
    save_yaml_file(dir / "config.yml", tree);

    EXPECT_TRUE(std::filesystem::is_symlink(dir / "config.yml"));
    for (std::size_t i = 0; i + 1 < chain.size(); ++i) EXPECT_TRUE(std::filesystem::is_symlink(dir / chain[i]));
    EXPECT_EQ(read_file(dir / chain.back()), "a: 1\nb: two\n");
    struct stat st {};
    ::stat((dir / chain.back()).c_str(), &st);
    EXPECT_EQ(st.st_mode & 0777, 0640u);
    for (const auto& entry : std::filesystem::recursive_directory_iterator(dir.path()))
        EXPECT_EQ(entry.path().string().find(".tmp-"), std::string::npos) << entry.path();
}

INSTANTIATE_TEST_SUITE_P(Cases, ConfigLinkedSave,
                         ::testing::Values(LinkedSave{"OneLinkToAnotherFolder", {"dotfiles/coursekit.yml"}},
                                           LinkedSave{"TwoLinks",
                                                      {"links/current.yml", "dotfiles/deep/coursekit.yml"}}),
                         [](const auto& info) { return info.param.name; });

struct Typo {
    const char* name;
    std::string yaml;
    std::vector<std::string> warnings;  // each a part of one message, in order
    friend void PrintTo(const Typo& c, std::ostream* os) { *os << c.name; }
};

class ConfigTypos : public ::testing::TestWithParam<Typo> {};

TEST_P(ConfigTypos, NameTheKeyThatWasLikelyMeant) {
    const auto found = settings::likely_typos(parse_yaml(GetParam().yaml, "config.yml"), "config.yml");
    ASSERT_EQ(found.size(), GetParam().warnings.size()) << ::testing::PrintToString(found);
    for (std::size_t i = 0; i < found.size(); ++i) EXPECT_THAT(found[i], HasSubstr(GetParam().warnings[i]));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ConfigTypos,
    ::testing::Values(
        Typo{"TopLevelLetterMissing",
             "GloConfg:\n  timeout: 3\n",
             {"不认识的键 GloConfg（已原样保留），是否想写 GloConfig？"}},
        Typo{"SeparatorMissing",
             "UserData:\n  autosign: true\n",
             {"UserData → autosign（已原样保留），是否想写 UserData → auto-sign？"}},
        Typo{"OtherCase", "InfoStr:\n  signstr: x\n", {"是否想写 InfoStr → signStr？"}},
        Typo{"DeepKey", "GloConfig:\n  debug:\n    enabel: true\n", {"是否想写 GloConfig → debug → enable？"}},
        Typo{"Two", "GloConfig:\n  timeuot: 3\n  dalay: {}\n", {"timeout", "delay"}}, Typo{"KnownKeysOnly", sample, {}},
        Typo{"UsersOwnKeysAndHeaders", "notes: mine\nGloConfig:\n  headers:\n    X-Custm: 1\n", {}},
        // a plug-in's entry may have any name; its grant keys are ours
        Typo{"GrantKey",
             "GloConfig:\n  plugins:\n    confine: true\n    notes.py:\n      raed: [~/x]\n      write: [~/y]\n",
             {"GloConfig → plugins → notes.py → raed（已原样保留），是否想写 GloConfig → plugins → notes.py → read？"}},
        // a key the program reads, written under another mapping
        Typo{"ConfineDirectlyUnderGloConfig",
             "GloConfig:\n  confine: false\n",
             {"config.yml: 键 GloConfig → confine 不在它该在的位置（已原样保留，在这里不起作用），是否想写 GloConfig → "
              "plugins → confine？"}},
        Typo{"ConfineInAPlugInsEntry",
             "GloConfig:\n  plugins:\n    notes.py:\n      Confine: false\n",
             {"notes.py → Confine 不在它该在的位置（已原样保留，在这里不起作用），是否想写 GloConfig → plugins → "
              "confine？"}},
        Typo{"CookieAtTheTop",
             "cookie: abc\n",
             {"键 cookie 不在它该在的位置（已原样保留，在这里不起作用），是否想写 UserData → cookie？"}},
        Typo{"TimeoutUnderDelay", "GloConfig:\n  delay:\n    timeout: 3\n", {"是否想写 GloConfig → timeout？"}},
        Typo{"AMappingUnderAnother",
             "GloConfig:\n  UserData:\n    cookie: x\n",
             {"键 GloConfig → UserData 不在它该在的位置（已原样保留，在这里不起作用），是否想写 UserData？"}},
        Typo{"KeyOfTwoPlaces",
             "GloConfig:\n  enable: true\n",
             {"是否想写 GloConfig → debug → enable 或 GloConfig → delay → enable？"}},
        Typo{"OtherCaseElsewhere", "UserData:\n  Instructions: x\n", {"是否想写 InfoStr → instructions？"}},
        Typo{"GrantKeyOutsideAnEntry",
             "GloConfig:\n  write: [~/y]\n",
             {"是否想写 GloConfig → plugins → （名称） → write？"}}),
    [](const auto& info) { return info.param.name; });

TEST(ConfigTypos, AnInvalidLevelIsNamedWhileTheDeveloperLogIsOff) {
    const ConfigNode off = parse_yaml("GloConfig:\n  debug:\n    enable: false\n    level: LOUD\n", "config.yml");
    const auto problem = settings::debug_level_problem(ConfigReader(off, "config.yml"));
    ASSERT_TRUE(problem);
    EXPECT_THAT(*problem, HasSubstr("config.yml 第 4 行"));
    EXPECT_FALSE(settings::debug_level_problem(ConfigReader(parse_yaml(sample, "config.yml"), "config.yml")));
}

struct WrongType {
    const char* name;
    const char* yaml;
    const char* expected;
    friend void PrintTo(const WrongType& c, std::ostream* os) { *os << c.name; }
};

class ConfigWrongType : public ::testing::TestWithParam<WrongType> {};

TEST_P(ConfigWrongType, NamesKeyPathAndLine) {
    const ConfigNode tree = parse_yaml(GetParam().yaml, "config.yml");
    const ConfigReader r(tree, "config.yml");
    try {
        settings::request(r);
        settings::debug(r);
        settings::auto_sign(r);
        settings::info_texts(r);
        FAIL() << "accepted";
    } catch (const ConfigError& e) {
        EXPECT_THAT(e.what(), HasSubstr(GetParam().expected));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ConfigWrongType,
    ::testing::Values(
        WrongType{"EnableText", "GloConfig:\n  debug:\n    enable: maybe\n",
                  "config.yml 第 3 行第 13 列: GloConfig → debug → enable 应为布尔值"},
        WrongType{"TimeoutText", "GloConfig:\n  timeout: soon\n", "GloConfig → timeout 应为秒数"},
        WrongType{"NegativeDelay", "GloConfig:\n  delay:\n    time: -1\n", "GloConfig → delay → time"},
        // numbers beyond every integer and double type (found by fuzzing: once an uncaught out_of_range)
        WrongType{"HugeTimeout", "GloConfig:\n  timeout: 188888888888888888888888888888888888\n",
                  "GloConfig → timeout 应为 0 到 86400"},
        WrongType{"HugeHexLevel", "GloConfig:\n  debug:\n    enable: true\n    level: 0xffffffffffffffffffffff\n",
                  "GloConfig → debug → level"},
        WrongType{"OverflowingFloat", "GloConfig:\n  delay:\n    time: 1.0e+999\n",
                  "GloConfig → delay → time 应为 0 到 86400"},
        WrongType{"HeadersList", "GloConfig:\n  headers: [a]\n", "GloConfig → headers 应为映射"},
        WrongType{"HeaderValueMap", "GloConfig:\n  headers:\n    X: {a: 1}\n", "GloConfig → headers → X 应为文本"},
        WrongType{"SectionScalar", "GloConfig: 5\n", "GloConfig 应为映射"},
        WrongType{"TopLevelList", "- a\n", "顶层应为映射"},
        WrongType{"LevelUnknown", "GloConfig:\n  debug:\n    enable: true\n    level: info\n",
                  "GloConfig → debug → level"},
        WrongType{"LevelNegative", "GloConfig:\n  debug:\n    enable: true\n    level: -1\n",
                  "GloConfig → debug → level"},
        WrongType{"AutoSignText", "UserData:\n  auto-sign: sure\n", "UserData → auto-sign 应为布尔值"},
        WrongType{"InstructionsBool", "InfoStr:\n  instructions: true\n", "InfoStr → instructions 应为文本"}),
    [](const auto& info) { return info.param.name; });

TEST(ConfigDefaults, MissingKeysTakeTheDocumentedDefaults) {
    const ConfigNode tree = parse_yaml("GloConfig: {}\n", "config.yml");
    const ConfigReader r(tree, "config.yml");
    const auto req = settings::request(r);
    EXPECT_EQ(req.glo_timeout, settings::default_timeout);
    EXPECT_FALSE(req.if_delay);
    EXPECT_EQ(req.glo_headers.get("User-Agent"), settings::default_user_agent);
    EXPECT_FALSE(settings::debug(r).enable);
    EXPECT_FALSE(settings::auto_sign(r));
    EXPECT_EQ(settings::info_texts(r).instructions, "");
}

TEST(ConfigDefaults, LevelAcceptsNamesAndNumbers) {
    auto level_of = [](const char* v) {
        const ConfigNode t =
            parse_yaml(std::string("GloConfig:\n  debug:\n    enable: true\n    level: ") + v + "\n", "c");
        return static_cast<int>(settings::debug(ConfigReader(t, "c")).level);
    };
    EXPECT_EQ(level_of("INFO"), 20);
    EXPECT_EQ(level_of("SUCCESS"), 25);
    EXPECT_EQ(level_of("0"), 0);
    EXPECT_EQ(level_of("33"), 33);
}

}  // namespace
}  // namespace coursekit
