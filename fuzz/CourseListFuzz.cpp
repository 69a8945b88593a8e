// The course list reader on any page: courses or an error, every course with its identifiers.
#include "Fuzz.h"
#include "classis/Readers.h"

#include <coursekit/log.h>

#include <exception>

using namespace coursekit;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::vector<Course> courses;
    try {
        readers::course_list(fuzz::text(data, size), "课程列表", Headers{{"User-Agent", "fuzz"}}, courses);
    } catch (const std::exception&) {
        // an error is a fine outcome; the courses read before it stay
    }
    for (const auto& c : courses) {
        fuzz::expect(!c.cpi.empty(), "a course always has a cpi");
        fuzz::expect(c.url.starts_with("http"), "a course link is absolute");
        fuzz::expect(c.headers.get("User-Agent") == "fuzz", "a course carries the account's headers");
    }
    return 0;
}
