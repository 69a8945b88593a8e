// Parsed HTML pages and the single-match XPath helper.
#pragma once

#include <coursekit/export.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace coursekit {

// An XPath expression that is not valid, or a page that cannot be parsed.
class COURSEKIT_API XPathError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct Page;      // a parsed document with its XPath context
struct PageNode;  // a node of a page as the parser holds it; only the page code knows its type

// A node of a parsed page. Keeps its page alive for as long as it is held.
class COURSEKIT_API Node {
public:
    std::string text() const;  // string value: the text of the node and its descendants

private:
    friend struct NodeAccess;
    Node(std::shared_ptr<Page> page, PageNode* node) : doc_(std::move(page)), node_(node) {}
    std::shared_ptr<Page> doc_;
    PageNode* node_;
};

// A parsed HTML page (libxml2's lenient parser, no network, no error output).
class COURSEKIT_API HtmlDocument {
public:
    // An empty or blank text gives a page without elements. A page that the parser stopped
    // reading part-way (elements nested past libxml2's 256 levels, a text node past its 10 MB,
    // memory running out) fails with XPathError rather than coming back cut short.
    static HtmlDocument parse(std::string_view html);
    Node root() const;  // the document node, context for absolute and relative paths

private:
    explicit HtmlDocument(std::shared_ptr<Page> doc) : doc_(std::move(doc)) {}
    std::shared_ptr<Page> doc_;
};

// What xpath_first gives back: a node, a text (the empty text when there is no single answer),
// or a whole number passed through.
class COURSEKIT_API QueryResult {
public:
    QueryResult(Node node) : value_(std::move(node)) {}
    QueryResult(const HtmlDocument& doc) : value_(doc.root()) {}
    QueryResult(std::string text) : value_(std::move(text)) {}
    QueryResult(const char* text) : value_(std::string(text)) {}
    QueryResult(long long number) : value_(number) {}
    QueryResult(int number) : value_(static_cast<long long>(number)) {}

    bool is_node() const { return std::holds_alternative<Node>(value_); }
    bool is_text() const { return std::holds_alternative<std::string>(value_); }
    bool is_number() const { return std::holds_alternative<long long>(value_); }
    bool empty() const { return is_text() && std::get<std::string>(value_).empty(); }

    const Node& node() const;         // throws when not a node
    const std::string& text() const;  // throws when not a text
    long long number() const { return std::get<long long>(value_); }
    // A text as it stands, a node's string value, a number in decimal.
    std::string str() const;

private:
    std::variant<std::string, long long, Node> value_;
};

// One XPath 1.0 question with one answer: a string result as it is, the single member of a
// node-set (an element as a node, an attribute or text as its text), and the empty text for no
// member or several. A text or number given as `element` comes back unchanged.
COURSEKIT_API QueryResult xpath_first(const QueryResult& element, std::string_view path);

// Every member of a node-set, in document order; for the loops of the page readers.
COURSEKIT_API std::vector<Node> xpath_all(const QueryResult& element, std::string_view path);

}  // namespace coursekit
