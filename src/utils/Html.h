// Reading a request's answer as a page, for the account's and the courses' readers.
#pragma once

#include "RequestLayer.h"

#include <coursekit/html.h>

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace coursekit {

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

}  // namespace coursekit
