// Reading a request's answer as a page, for the account's and the courses' readers.
#pragma once

#include "net/RequestLayer.h"

#include <coursekit/html.h>

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace coursekit {

// The text of a request's answer; an absent answer fails here, naming `what` (and why it is
// absent).
const std::string& answer_text(const std::optional<std::string>& page, std::string_view what);
const std::string& answer_text(const Outcome& answer, std::string_view what);

// Parses the answer of a request; an absent answer or a failed parse fails here with `what` in
// the message.
HtmlDocument parse_html(const std::optional<std::string>& page, std::string_view what);
// The same, naming why the request got no answer.
HtmlDocument parse_html(const Outcome& answer, std::string_view what);

struct CompiledPath;  // libxml2's compiled expression

// An XPath expression compiled once, for the readers' fixed questions, which they ask of every
// item of every page.
class XPathQuery {
public:
    explicit XPathQuery(std::string expression);  // XPathError when it is not valid
    const std::string& text() const { return text_; }
    CompiledPath* compiled() const { return compiled_.get(); }

private:
    struct Free {
        void operator()(CompiledPath* c) const;
    };
    std::string text_;
    std::unique_ptr<CompiledPath, Free> compiled_;
};

// xpath_first and xpath_all with an expression compiled beforehand.
QueryResult xpath_first(const QueryResult& element, const XPathQuery& path);
std::vector<Node> xpath_all(const QueryResult& element, const XPathQuery& path);

// The attributes of an element as libxml2's HTML parser reports them: names in lower case, each
// once, a value-less one with the empty value.
class HtmlAttributes {
public:
    explicit HtmlAttributes(const char* const* pairs) : pairs_(pairs) {}
    // Whether the element has the attribute; its value into `value`.
    bool find(std::string_view name, std::string_view& value) const;
    // Whether the element has the attribute with exactly this value.
    bool equals(std::string_view name, std::string_view value) const {
        std::string_view v;
        return find(name, v) && v == value;
    }

private:
    const char* const* pairs_;
};

// What a one-pass reader hears of a page, in document order: the tree that HtmlDocument::parse
// would build, one node at a time, none of it kept. `text` is one piece of a text (or, in a
// script or style, CDATA) node: `continues` when it belongs to the same node as the piece before.
class HtmlHandler {
public:
    virtual void open(std::string_view name, HtmlAttributes attributes) = 0;
    virtual void close() = 0;
    virtual void text(std::string_view piece, bool continues) = 0;

protected:
    ~HtmlHandler() = default;
};

// Reads `html` once with libxml2's SAX interface, as HtmlDocument::parse reads it (a blank text
// gives no elements) and refusing what it refuses, with the same XPathError, `what` first.
void scan_html(std::string_view html, std::string_view what, HtmlHandler& handler);

}  // namespace coursekit
