// The chapter tree reader on any page: a well-formed tree, or an error that leaves nothing
// half-read; the page itself parses, or is refused with an XPathError.
#include "Fuzz.h"
#include "Platform.h"
#include "net/RequestLayer.h"
#include "session/Session.h"

#include <coursekit/classis/Course.h>
#include <coursekit/service.h>

#include <exception>
#include <optional>

using namespace coursekit;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    PlatformSettings p;
    p.hosts = {"passport.fuzz.localhost", "www.fuzz.localhost",  "space.fuzz.localhost",
               "course.fuzz.localhost",   "stat.fuzz.localhost", "log.fuzz.localhost"};
    p.login_key = local::demo_login_key;
    p.login_path = "/login";
    p.chapter_block_class = "chapterBlock";
    p.course_list_filter_key = "schoolClass";
    Session::process().start_requests(RequestLayer::make(settings::Request{}, p));
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text = fuzz::text(data, size);
    std::optional<HtmlDocument> page;
    try {
        page = HtmlDocument::parse(text);
    } catch (const XPathError&) {
        // a page the parser stopped reading part-way is refused, never read
    }
    fuzz::expect(page || text.find_first_not_of(" \t\r\n") != std::string::npos, "a blank page parses");
    if (!page) return 0;
    Course course("1", "2", "https://course.fuzz.localhost/x?cpi=3", "课程", "老师");
    bool read = false;
    try {
        course.read_chapter_page(*page);
        read = true;
    } catch (const std::exception&) {}
    fuzz::expect(course.child_chapter_list.empty(), "no working list is left over");
    fuzz::expect(course.mission_all == 0, "mission_all is 0 after every call");
    if (!read) return 0;
    for (const auto& unit : course.chapter_list) {
        int previous = -1;
        for (const auto& item : unit.child_chapter) {
            fuzz::expect(item.depth >= 0 && item.depth <= previous + 1, "depths grow one level at a time");
            fuzz::expect(item.available == !item.knowledge_id.empty(), "available exactly with a knowledge id");
            fuzz::expect(item.name.starts_with("🔒 ") || item.available, "a locked chapter shows the padlock");
            previous = item.depth;
        }
    }
    return 0;
}
