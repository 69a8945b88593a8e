// What the tree parse and the one-pass scan of a page share, so that both read a page alike and
// refuse it in the same words.
#pragma once

#include <libxml/HTMLparser.h>

#include <memory>
#include <string>
#include <string_view>

namespace coursekit::html_parse {

// libxml2 set up once for the process, its generic error output silenced.
void ensure_libxml();

// Lenient, offline, quiet; the text is UTF-8 already (the request layer decoded it by the
// answer's charset), so a charset the page names is not followed.
inline constexpr int options = HTML_PARSE_RECOVER | HTML_PARSE_NOERROR | HTML_PARSE_NOWARNING | HTML_PARSE_NONET |
                               HTML_PARSE_IGNORE_ENC | HTML_PARSE_COMPACT;

// libxml2's own limits of the tree it builds, which a scan without a tree keeps too.
inline constexpr int max_depth = 256;                // xmlParserMaxDepth
inline constexpr std::size_t max_text = 10'000'000;  // XML_MAX_TEXT_LENGTH of one text node

// A parser context, freed with its dictionary.
struct ParserDeleter {
    void operator()(htmlParserCtxt* c) const { htmlFreeParserCtxt(c); }
};
using Parser = std::unique_ptr<htmlParserCtxt, ParserDeleter>;

// A thread's context is kept from page to page for its dictionary of names, and made afresh after
// this many pages or names, so that a long run's dictionary does not keep every name it met.
inline constexpr int pages_per_parser = 1000;
inline constexpr int names_per_parser = 20000;

// "N 字节", the size that every refusal names.
std::string size_text(std::size_t bytes);
// The refusal of a page that is too large for libxml2 to take at all; nothing when it is not.
void check_size(std::string_view html);
// A page whose reading stopped part-way at `line`: `cause` is libxml2's message.
[[noreturn]] void halted(std::size_t bytes, int line, bool no_memory, std::string cause);
// The refusal of a context that stopped reading, by its last error.
[[noreturn]] void halted(std::size_t bytes, const htmlParserCtxt& ctxt);
// Whether a parse with `ctxt` stopped before the end of its text.
bool stopped(const htmlParserCtxt& ctxt);
// Whether the text has nothing but blanks: a page without elements, never handed to libxml2.
bool blank(std::string_view html);

}  // namespace coursekit::html_parse
