// One pass over a page with libxml2's SAX interface, for the readers that need no tree; and what it
// shares with the tree parse.
#include "Html.h"
#include "HtmlParse.h"

#include <libxml/parserInternals.h>

#include <climits>
#include <cstring>
#include <exception>
#include <memory>
#include <string_view>

namespace coursekit {

namespace html_parse {
namespace {

extern "C" void silent(void*, const char*, ...) {}

}  // namespace

// libxml2 is set up once and never cleaned up: plug-ins may hold pages until the end.
void ensure_libxml() {
    static const bool done = [] {
        xmlInitParser();
        xmlSetGenericErrorFunc(nullptr, silent);
        return true;
    }();
    (void)done;
}

std::string size_text(std::size_t bytes) { return std::to_string(bytes) + " 字节"; }

void check_size(std::string_view html) {
    if (html.size() > static_cast<std::size_t>(INT_MAX))
        throw XPathError("页面过大，无法解析 (" + size_text(html.size()) + ")");
}

bool blank(std::string_view html) { return html.find_first_not_of(" \t\r\n") == std::string_view::npos; }

void halted(std::size_t bytes, int line, bool no_memory, std::string cause) {
    while (!cause.empty() && cause.back() == '\n') cause.pop_back();
    throw XPathError("页面没能完整解析 (" + size_text(bytes) + "): libxml2 在第 " + std::to_string(line) + " 行中止" +
                     (no_memory ? "，内存不足或文本过长" : "") + (cause.empty() ? "" : " (" + cause + ")") +
                     "，不使用读到一半的结果");
}

// Malformed markup never stops a lenient parse; what does (nesting past libxml2's bound, a text
// past its size limit, memory running out) halts it with disableSAX set.
bool stopped(const htmlParserCtxt& ctxt) { return ctxt.disableSAX != 0 || ctxt.errNo == XML_ERR_NO_MEMORY; }

void halted(std::size_t bytes, const htmlParserCtxt& ctxt) {
    const xmlError& e = ctxt.lastError;
    halted(bytes, e.line, ctxt.errNo == XML_ERR_NO_MEMORY, e.message ? e.message : "");
}

}  // namespace html_parse

bool HtmlAttributes::find(std::string_view name, std::string_view& value) const {
    if (!pairs_) return false;
    for (const char* const* p = pairs_; p[0]; p += 2) {
        if (name == p[0]) {
            value = p[1] ? std::string_view(p[1]) : std::string_view();
            return true;
        }
    }
    return false;
}

namespace {

// The tree builder of libxml2 2.9 splits an HTML element's name at its first colon as if it were
// XML and names the element by the part after it, with no namespace: to XPath (and to lxml on the
// same library) <s:div> is a div. A libxml2 that keeps the whole name is asked once and followed,
// so that the scan names each element as the tree beside it does.
bool tree_drops_prefixes() {
    static const bool drops = [] {
        static constexpr std::string_view probe = "<s:p>";
        const std::unique_ptr<xmlDoc, void (*)(xmlDoc*)> doc(
            htmlReadMemory(probe.data(), static_cast<int>(probe.size()), nullptr, "UTF-8", html_parse::options),
            xmlFreeDoc);
        const xmlNode* n = doc ? xmlDocGetRootElement(doc.get()) : nullptr;
        while (n && n->children && n->children->type == XML_ELEMENT_NODE) n = n->children;  // html, body, p
        return n && xmlStrEqual(n->name, BAD_CAST "p");
    }();
    return drops;
}

// The name the tree gives an element the parser read as `full`, by xmlSplitQName's rule: a colon
// first or last splits nothing, and only the first colon splits.
std::string_view tree_name(std::string_view full, bool drops_prefixes) {
    const auto colon = full.find(':');
    if (!drops_prefixes || colon == std::string_view::npos || colon == 0 || colon + 1 == full.size()) return full;
    return full.substr(colon + 1);
}

// The scan's state: what libxml2's tree builder would know of the tree so far.
struct Scan {
    Scan(HtmlHandler& h, htmlParserCtxt* c, bool drops) : handler(h), ctxt(c), drops_prefixes(drops) {}
    HtmlHandler& handler;
    htmlParserCtxt* ctxt;
    bool drops_prefixes;  // asked before the scan: no parse starts inside another's callback
    int depth = 0;        // elements open
    enum class Last { none, text, cdata, other } last = Last::none;  // last child of the open element
    std::size_t run = 0;                                             // length of that text node so far
    bool started = false;
    // A limit of the tree builder reached: the parse is stopped and refused with its words.
    bool halted = false;
    int halt_line = 0;
    bool halt_no_memory = false;
    const char* halt_cause = "";
    std::exception_ptr failure;  // of the handler: it must not pass through libxml2's C frames

    void halt(bool no_memory, const char* cause) {
        halted = true;
        halt_line = ctxt->input ? ctxt->input->line : 0;
        halt_no_memory = no_memory;
        halt_cause = cause;
        xmlStopParser(ctxt);
    }
    void piece(const xmlChar* ch, int len, Last kind) {
        if (halted || depth == 0) return;  // no open element: the tree builder drops it
        const bool continues = last == kind;
        const auto n = static_cast<std::size_t>(len);
        if (continues && run + n > html_parse::max_text) return halt(true, "xmlSAX2Characters: huge text node");
        run = continues ? run + n : n;
        last = kind;
        guarded([&] { handler.text(std::string_view(reinterpret_cast<const char*>(ch), n), continues); });
    }
    template <class F>
    void guarded(F&& f) {
        try {
            f();
        } catch (...) {
            failure = std::current_exception();
            halt(false, "");
        }
    }
};

Scan& scan_of(void* ctx) { return *static_cast<Scan*>(static_cast<htmlParserCtxt*>(ctx)->_private); }

extern "C" {

void on_start_document(void* ctx) { scan_of(ctx).started = true; }

void on_start(void* ctx, const xmlChar* name, const xmlChar** attributes) {
    Scan& s = scan_of(ctx);
    if (s.halted) return;
    if (s.depth > html_parse::max_depth)
        return s.halt(false, "Excessive depth in document: 256 use XML_PARSE_HUGE option");
    ++s.depth;
    s.last = Scan::Last::none;
    s.guarded([&] {
        s.handler.open(tree_name(reinterpret_cast<const char*>(name), s.drops_prefixes),
                       HtmlAttributes(reinterpret_cast<const char* const*>(attributes)));
    });
}

void on_end(void* ctx, const xmlChar*) {
    Scan& s = scan_of(ctx);
    if (s.halted || s.depth == 0) return;
    --s.depth;
    s.last = Scan::Last::other;
    s.guarded([&] { s.handler.close(); });
}

void on_characters(void* ctx, const xmlChar* ch, int len) { scan_of(ctx).piece(ch, len, Scan::Last::text); }
void on_cdata(void* ctx, const xmlChar* ch, int len) { scan_of(ctx).piece(ch, len, Scan::Last::cdata); }

void on_other(Scan& s) {
    if (!s.halted && s.depth > 0) s.last = Scan::Last::other;
}
void on_comment(void* ctx, const xmlChar*) { on_other(scan_of(ctx)); }
void on_instruction(void* ctx, const xmlChar*, const xmlChar*) { on_other(scan_of(ctx)); }

}  // extern "C"

// The thread's scanning context, its dictionary of names kept from page to page: nothing of a
// scan outlives it.
htmlParserCtxt* scanner() {
    thread_local html_parse::Parser ctxt;
    thread_local int pages = 0;
    if (!ctxt || ++pages > html_parse::pages_per_parser || xmlDictSize(ctxt->dict) > html_parse::names_per_parser) {
        ctxt.reset(htmlNewParserCtxt());
        if (!ctxt) throw std::bad_alloc();
        pages = 0;
        htmlSAXHandler& sax = *ctxt->sax;
        std::memset(&sax, 0, sizeof sax);
        sax.startDocument = on_start_document;
        sax.startElement = on_start;
        sax.endElement = on_end;
        sax.characters = on_characters;
        sax.cdataBlock = on_cdata;
        sax.comment = on_comment;
        sax.processingInstruction = on_instruction;
        sax.initialized = 1;
    }
    return ctxt.get();
}

void scan(std::string_view html, HtmlHandler& handler) {
    html_parse::ensure_libxml();
    html_parse::check_size(html);
    if (html_parse::blank(html)) return;
    const bool drops_prefixes = tree_drops_prefixes();
    htmlParserCtxt* ctxt = scanner();
    Scan s(handler, ctxt, drops_prefixes);
    ctxt->_private = &s;
    const std::unique_ptr<htmlParserCtxt, void (*)(htmlParserCtxt*)> detach(
        ctxt, [](htmlParserCtxt* c) { c->_private = nullptr; });
    // no tree: no document comes back
    htmlCtxtReadMemory(ctxt, html.data(), static_cast<int>(html.size()), nullptr, "UTF-8", html_parse::options);
    if (s.failure) std::rethrow_exception(s.failure);
    if (s.halted) html_parse::halted(html.size(), s.halt_line, s.halt_no_memory, s.halt_cause);
    if (html_parse::stopped(*ctxt)) html_parse::halted(html.size(), *ctxt);
    if (!s.started) throw XPathError("页面无法按 HTML 解析 (" + html_parse::size_text(html.size()) + ")");
}

}  // namespace

void scan_html(std::string_view html, std::string_view what, HtmlHandler& handler) {
    try {
        scan(html, handler);
    } catch (const XPathError& e) {
        throw XPathError(std::string(what) + ": " + e.what());
    }
}

}  // namespace coursekit
