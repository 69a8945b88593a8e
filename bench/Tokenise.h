// The floor of reading a page: libxml2's HTML parser over its bytes with no callbacks at all, so
// no tree and nothing kept; the options and the reused context are the readers' own.
#pragma once

#include <libxml/HTMLparser.h>

#include <cstring>
#include <memory>
#include <stdexcept>
#include <string_view>

namespace coursekit::bench {

inline void tokenise(std::string_view page) {
    struct Free {
        void operator()(htmlParserCtxt* c) const { htmlFreeParserCtxt(c); }
    };
    static const std::unique_ptr<htmlParserCtxt, Free> ctxt = [] {
        std::unique_ptr<htmlParserCtxt, Free> c(htmlNewParserCtxt());
        if (!c) throw std::bad_alloc();
        std::memset(c->sax, 0, sizeof *c->sax);
        c->sax->initialized = 1;
        return c;
    }();
    const int options = HTML_PARSE_RECOVER | HTML_PARSE_NOERROR | HTML_PARSE_NOWARNING | HTML_PARSE_NONET |
                        HTML_PARSE_IGNORE_ENC | HTML_PARSE_COMPACT;
    if (htmlCtxtReadMemory(ctxt.get(), page.data(), static_cast<int>(page.size()), nullptr, "UTF-8", options))
        throw std::logic_error("a tree from a parse without callbacks");
}

}  // namespace coursekit::bench
