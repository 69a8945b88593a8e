// The one-pass page readers and their tree-and-XPath reference on the same bytes: the same
// records and the same failures, message for message, or it is a finding.
#include "Fuzz.h"
#include "support/ReaderForms.h"

#include <cstdio>

using namespace coursekit;
using test::Form;

namespace {

template <class Read>
void agree(Read read, const std::string& page, const char* reader) {
    const std::string one_pass = read(Form::one_pass, page), tree = read(Form::tree, page);
    if (one_pass == tree) return;
    std::fprintf(stderr, "%s, one pass:\n%s\n%s, tree:\n%s\n", reader, one_pass.c_str(), reader, tree.c_str());
    fuzz::expect(false, "the one-pass reader gives what the tree reader gives");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string page = fuzz::text(data, size);
    agree(test::course_list_by, page, "course list");
    agree([](Form f, const std::string& p) { return test::chapter_page_by(f, p); }, page, "chapter page");
    agree(test::study_time_by, page, "time page");
    return 0;
}
