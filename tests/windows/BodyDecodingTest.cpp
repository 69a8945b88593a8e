// Declared charsets decoded through Windows' code pages, and refused where the bytes do not fit.
#include "net/BodyDecoding.h"

#include <coursekit/headers.h>

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace coursekit {
namespace {

TEST(CharsetDecoding, ByCodePage) {
    const struct {
        const char* charset;
        std::string bytes;
        std::optional<std::string> utf8;  // nullopt: refused
    } cases[] = {
        {"GBK", "\xC4\xE3\xBA\xC3 ok", "你好 ok"},
        {"gb2312", "\xD6\xD0\xCE\xC4", "中文"},
        {"GB18030", "\xC4\xE3", "你"},  // its two-byte part, which Wine's GBK fallback covers too
        {"Big5", "\xA4\xA4\xA4\xE5", "中文"},
        {"Shift_JIS", "\x93\xFA\x96\x7B\x8C\xEA", "日本語"},
        {"SJIS", "\x93\xFA\x96\x7B", "日本"},
        {"EUC-JP", "\xC6\xFC\xCB\xDC", "日本"},
        {"euc-kr", "\xC7\xD1\xB1\xB9", "한국"},
        {"ISO-8859-1", "caf\xE9 \xA9", "café ©"},
        {"iso-8859-15", "\xA4", "€"},
        {"windows-1252", "\x93q\x94 \x80", "“q” €"},
        {"KOI8-R", "\xF0\xD2\xC9\xD7\xC5\xD4", "Привет"},
        {"UTF-16LE", std::string("a\0\x2D\x4E\x3D\xD8\x00\xDE", 8), "a中😀"},
        {"utf-16be", std::string("\0a\x4E\x2D", 4), "a中"},
        {"US-ASCII", "plain", "plain"},
        // What iconv refuses is refused too.
        {"GBK", "\xC4\xE3\xFF\xFF", std::nullopt},
        {"GBK", "\xC4\xE3\xBA", std::nullopt},  // cut inside a character
        {"us-ascii", "caf\xE9", std::nullopt},
        {"utf-16le", std::string("a\0b", 3), std::nullopt},
        {"utf-16le", std::string("\x3D\xD8", 2), std::nullopt},  // half a surrogate pair
        {"x-no-such-charset", "abc", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(to_utf8(c.bytes, c.charset), c.utf8) << c.charset << " " << c.bytes;
}

TEST(CharsetDecoding, BodyOfAnAnswer) {
    const struct {
        const char* content_type;
        std::string body;
        std::string text;
    } cases[] = {
        {"text/html; charset=\"GBK\"", "<p>\xC4\xE3\xBA\xC3</p>", "<p>你好</p>"},
        {"text/html;charset=big5", "\xA4\xA4", "中"},
        {"text/html; charset=utf-8", "你好", "你好"},
        {"text/html; charset=GBK", "\xC4\xE3\xFF\xFF", "\xC4\xE3\xFF\xFF"},  // kept as sent
    };
    for (const auto& c : cases)
        EXPECT_EQ(decode_body(c.body, Headers{{"Content-Type", c.content_type}}, "https://example.test/", 1 << 20),
                  c.text)
            << c.content_type;
}

}  // namespace
}  // namespace coursekit
