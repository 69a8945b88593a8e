#include <coursekit/html.h>

#include "Html.h"
#include "HtmlParse.h"
#include "net/RequestLayer.h"

#include <libxml/HTMLparser.h>
#include <libxml/HTMLtree.h>
#include <libxml/xpath.h>
#include <libxml/xpathInternals.h>

#include <atomic>
#include <climits>
#include <memory>
#include <unordered_map>

namespace coursekit {

namespace {

// A parser context with its dictionary, kept for the next page of the thread.
struct ReusedParser {
    html_parse::Parser ctxt;
    int pages = 0;
};

}  // namespace

struct Page {
    // First, so that it goes last: the context stays unused for another page until this one's
    // tree, whose names are in its dictionary, is freed.
    std::shared_ptr<ReusedParser> parser;
    struct DocDeleter {
        void operator()(xmlDoc* d) const { xmlFreeDoc(d); }
    };
    struct ContextDeleter {
        void operator()(xmlXPathContext* c) const { xmlXPathFreeContext(c); }
    };
    std::unique_ptr<xmlDoc, DocDeleter> doc;
    std::unique_ptr<xmlXPathContext, ContextDeleter> context;  // one per page: it is costly to make
};

// The parser's side of Node, which the public header keeps opaque.
struct NodeAccess {
    static Node make(std::shared_ptr<Page> page, xmlNode* node) {
        return Node(std::move(page), reinterpret_cast<PageNode*>(node));
    }
    static Node on_same_page(const Node& node, xmlNode* other) { return make(node.doc_, other); }
    static xmlNode* get(const Node& node) { return reinterpret_cast<xmlNode*>(node.node_); }
    static Page& page(const Node& node) { return *node.doc_; }
};

namespace {

extern "C" void collect_error(void* user, xmlErrorPtr error) {
    auto* message = static_cast<std::string*>(user);
    if (error && error->message && message->empty()) {
        *message = error->message;
        while (!message->empty() && message->back() == '\n') message->pop_back();
    }
}

struct ObjectDeleter {
    void operator()(xmlXPathObject* o) const { xmlXPathFreeObject(o); }
};
struct CompiledDeleter {
    void operator()(xmlXPathCompExpr* c) const { xmlXPathFreeCompExpr(c); }
};
using Object = std::unique_ptr<xmlXPathObject, ObjectDeleter>;
using Compiled = std::unique_ptr<xmlXPathCompExpr, CompiledDeleter>;

// A compile error's text, collected while `ctx` is used.
class ErrorText {
public:
    explicit ErrorText(xmlXPathContext* ctx) : ctx_(ctx) {
        ctx_->error = collect_error;
        ctx_->userData = &text_;
    }
    ErrorText(const ErrorText&) = delete;
    ErrorText& operator=(const ErrorText&) = delete;
    ~ErrorText() { ctx_->userData = nullptr; }
    std::string after(std::string_view expr) const {
        return "invalid XPath expression \"" + std::string(expr) + "\"" + (text_.empty() ? "" : ": " + text_);
    }

private:
    xmlXPathContext* ctx_;
    std::string text_;
};

struct TextHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view text) const { return std::hash<std::string_view>{}(text); }
};

// Plug-ins ask the same few questions of every item too: each expression is compiled once.
xmlXPathCompExpr* compiled(std::string_view expr, xmlXPathContext* ctx) {
    thread_local std::unordered_map<std::string, Compiled, TextHash, std::equal_to<>> cache;
    if (auto it = cache.find(expr); it != cache.end()) return it->second.get();
    Compiled c(xmlXPathCtxtCompile(ctx, reinterpret_cast<const xmlChar*>(std::string(expr).c_str())));
    if (!c) return nullptr;
    if (cache.size() >= 512) cache.clear();
    return cache.emplace(expr, std::move(c)).first->second.get();
}

// A text that libxml2 allocated, as a string; the empty one for none.
std::string owned_text(xmlChar* raw) {
    const std::unique_ptr<xmlChar, void (*)(void*)> owner(raw, xmlFree);
    return raw ? reinterpret_cast<const char*>(raw) : "";
}

std::string content_of(xmlNode* node) { return owned_text(xmlNodeGetContent(node)); }

// What content_of gives, without libxml2's copy for the common answers: a text node, an
// attribute of one text.
std::string member_text(xmlNode* node) {
    const auto text = [](const xmlChar* t) {
        return t ? std::string(reinterpret_cast<const char*>(t)) : std::string();
    };
    if (node->type == XML_TEXT_NODE || node->type == XML_CDATA_SECTION_NODE) return text(node->content);
    if (node->type == XML_ATTRIBUTE_NODE) {
        const xmlNode* value = node->children;
        if (!value) return std::string();
        if (!value->next && value->type == XML_TEXT_NODE) return text(value->content);
    }
    return content_of(node);
}

Object evaluate(const Node& context, std::string_view expr, xmlXPathCompExpr* comp) {
    xmlXPathContext* ctx = NodeAccess::page(context).context.get();
    const ErrorText error(ctx);
    ctx->node = NodeAccess::get(context);
    ctx->contextSize = -1;
    ctx->proximityPosition = -1;
    if (!comp) comp = compiled(expr, ctx);
    Object result(comp ? xmlXPathCompiledEval(comp, ctx) : nullptr);
    if (!result) throw XPathError(error.after(expr));
    return result;
}

QueryResult member_as_result(const Node& context, xmlNode* member) {
    if (member->type == XML_ELEMENT_NODE || member->type == XML_DOCUMENT_NODE || member->type == XML_HTML_DOCUMENT_NODE)
        return NodeAccess::on_same_page(context, member);
    return member_text(member);
}

}  // namespace

std::string Node::text() const { return content_of(NodeAccess::get(*this)); }

namespace {

// The thread's context for the next page: taken again only while no page read with it is alive,
// because libxml2 writes into the dictionary as it parses and freeing a page (on any thread)
// reads it. A page holds its context, so its names outlive any reuse. Now and then a fresh one,
// so that a long run's dictionary does not keep every name it met.
std::shared_ptr<ReusedParser> parser_for_next_page() {
    thread_local std::shared_ptr<ReusedParser> last;
    if (last && last.use_count() == 1 && last->pages < html_parse::pages_per_parser &&
        xmlDictSize(last->ctxt->dict) < html_parse::names_per_parser) {
        std::atomic_thread_fence(std::memory_order_acquire);  // after the last page's release
        return last;
    }
    auto fresh = std::make_shared<ReusedParser>();
    fresh->ctxt.reset(htmlNewParserCtxt());
    if (!fresh->ctxt) throw std::bad_alloc();
    last = fresh;
    return fresh;
}

}  // namespace

HtmlDocument HtmlDocument::parse(std::string_view html) {
    html_parse::ensure_libxml();
    html_parse::check_size(html);
    auto page = std::make_shared<Page>();
    if (html_parse::blank(html)) {
        // An empty answer is a page without elements, so that a list on it reads as empty and
        // each reader says in its own words what the page lacks.
        page->doc.reset(htmlNewDocNoDtD(nullptr, nullptr));
        if (!page->doc) throw std::bad_alloc();
    } else {
        page->parser = parser_for_next_page();
        htmlParserCtxt* ctxt = page->parser->ctxt.get();
        ++page->parser->pages;
        page->doc.reset(htmlCtxtReadMemory(ctxt, html.data(), static_cast<int>(html.size()), nullptr, "UTF-8",
                                           html_parse::options));
        // Malformed markup never stops a lenient parse; what does hands back the part read so
        // far, which would pass for the whole page.
        if (html_parse::stopped(*ctxt)) html_parse::halted(html.size(), *ctxt);
        if (!page->doc) throw XPathError("页面无法按 HTML 解析 (" + html_parse::size_text(html.size()) + ")");
    }
    page->context.reset(xmlXPathNewContext(page->doc.get()));
    if (!page->context) throw std::bad_alloc();
    xmlXPathContextSetCache(page->context.get(), 1, -1, 0);
    return HtmlDocument(std::move(page));
}

Node HtmlDocument::root() const { return NodeAccess::make(doc_, reinterpret_cast<xmlNode*>(doc_->doc.get())); }

namespace {

[[noreturn]] void no_page(std::string_view what, std::string_view why) {
    throw std::runtime_error(std::string(what) + ": 请求失败，没有可读取的页面" +
                             (why.empty() ? "" : "：" + std::string(why)) +
                             "（详情见开发者日志：用 --debug 启动，或在 config.yml 中把 GloConfig → debug → "
                             "enable 设为 true）");
}

HtmlDocument parsed(const std::string& page, std::string_view what) {
    try {
        return HtmlDocument::parse(page);
    } catch (const XPathError& e) {
        throw XPathError(std::string(what) + ": " + e.what());
    }
}

}  // namespace

HtmlDocument parse_html(const std::optional<std::string>& page, std::string_view what) {
    return parsed(answer_text(page, what), what);
}

HtmlDocument parse_html(const Outcome& answer, std::string_view what) {
    return parsed(answer_text(answer, what), what);
}

const std::string& answer_text(const std::optional<std::string>& page, std::string_view what) {
    if (!page) no_page(what, {});
    return *page;
}

const std::string& answer_text(const Outcome& answer, std::string_view what) {
    if (!answer) no_page(what, answer.failure().user_text);
    return answer->text;
}

const Node& QueryResult::node() const {
    if (const auto* n = std::get_if<Node>(&value_)) return *n;
    throw std::runtime_error("expected a page element, got the text \"" + str() + "\"");
}

const std::string& QueryResult::text() const {
    if (const auto* t = std::get_if<std::string>(&value_)) return *t;
    throw std::runtime_error(is_node() ? "expected a text, got a page element" : "expected a text, got a number");
}

std::string QueryResult::str() const {
    if (const auto* t = std::get_if<std::string>(&value_)) return *t;
    if (const auto* n = std::get_if<long long>(&value_)) return std::to_string(*n);
    return std::get<Node>(value_).text();
}

namespace {

QueryResult first_of(const QueryResult& element, std::string_view expr, xmlXPathCompExpr* comp) {
    if (!element.is_node()) return element;
    const Node& context = element.node();
    const Object result = evaluate(context, expr, comp);
    switch (result->type) {
        case XPATH_STRING: return std::string(reinterpret_cast<const char*>(result->stringval));
        case XPATH_NODESET: {
            const xmlNodeSet* set = result->nodesetval;
            if (!set || set->nodeNr != 1) return std::string();
            return member_as_result(context, set->nodeTab[0]);
        }
        default: return owned_text(xmlXPathCastToString(result.get()));
    }
}

std::vector<Node> all_of(const QueryResult& element, std::string_view expr, xmlXPathCompExpr* comp) {
    if (!element.is_node()) throw std::runtime_error("cannot look for \"" + std::string(expr) + "\" in a text");
    const Node& context = element.node();
    const Object result = evaluate(context, expr, comp);
    std::vector<Node> out;
    if (result->type != XPATH_NODESET || !result->nodesetval) return out;
    out.reserve(static_cast<std::size_t>(result->nodesetval->nodeNr));
    for (int i = 0; i < result->nodesetval->nodeNr; ++i)
        out.push_back(NodeAccess::on_same_page(context, result->nodesetval->nodeTab[i]));
    return out;
}

xmlXPathCompExpr* libxml(CompiledPath* path) { return reinterpret_cast<xmlXPathCompExpr*>(path); }

}  // namespace

QueryResult xpath_first(const QueryResult& element, std::string_view path) { return first_of(element, path, nullptr); }

std::vector<Node> xpath_all(const QueryResult& element, std::string_view path) {
    return all_of(element, path, nullptr);
}

XPathQuery::XPathQuery(std::string expression) : text_(std::move(expression)) {
    html_parse::ensure_libxml();
    const std::unique_ptr<xmlXPathContext, Page::ContextDeleter> ctx(xmlXPathNewContext(nullptr));
    if (!ctx) throw std::bad_alloc();
    const ErrorText error(ctx.get());
    compiled_.reset(reinterpret_cast<CompiledPath*>(
        xmlXPathCtxtCompile(ctx.get(), reinterpret_cast<const xmlChar*>(text_.c_str()))));
    if (!compiled_) throw XPathError(error.after(text_));
}

void XPathQuery::Free::operator()(CompiledPath* c) const { xmlXPathFreeCompExpr(libxml(c)); }

QueryResult xpath_first(const QueryResult& element, const XPathQuery& path) {
    return first_of(element, path.text(), libxml(path.compiled()));
}

std::vector<Node> xpath_all(const QueryResult& element, const XPathQuery& path) {
    return all_of(element, path.text(), libxml(path.compiled()));
}

}  // namespace coursekit
