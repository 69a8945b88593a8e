// The work of the reader benchmarks once each, for callgrind to count its instructions: each
// call's count goes to a dump of its own (bench/run reads them). Instruction counts repeat
// exactly from run to run, where CPU time on a shared machine moves by a fifth.
#include "ReaderPages.h"
#include "Tokenise.h"
#include "classis/Readers.h"
#include "session/Session.h"

#include <valgrind/callgrind.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

using namespace coursekit;
using namespace coursekit::bench;

namespace {

__attribute__((noinline)) std::size_t read_course_list(const std::string& page, const Headers& headers) {
    std::vector<Course> courses;
    readers::course_list(page, "课程列表", headers, courses);
    return courses.size();
}

__attribute__((noinline)) std::size_t tree_course_list(const std::string& page, const Headers& headers) {
    std::vector<Course> courses;
    readers::tree::course_list(HtmlDocument::parse(page), headers, courses);
    return courses.size();
}

__attribute__((noinline)) void parse_page(const std::string& page) { (void)HtmlDocument::parse(page); }

// The same parse while another page is held: the thread's context cannot be taken again, so the
// parse makes a fresh one, as every parse did before contexts were reused.
__attribute__((noinline)) void parse_page_fresh(const std::string& page, const HtmlDocument& held) {
    (void)held;
    (void)HtmlDocument::parse(page);
}

__attribute__((noinline)) std::size_t read_chapters(const std::string& page, Course& course) {
    readers::chapter_page(page, "章节页", platform().chapter_block_class, course);
    return course.chapter_list.size();
}

__attribute__((noinline)) std::size_t tree_chapters(const std::string& page, Course& course) {
    course.read_chapter_page(HtmlDocument::parse(page));
    return course.chapter_list.size();
}

__attribute__((noinline)) double read_time(const std::string& page) {
    return readers::study_time(page, "学习时长页", "课程").first;
}

__attribute__((noinline)) double tree_time(const std::string& page) {
    return readers::tree::study_time(HtmlDocument::parse(page), page, "课程").first;
}

__attribute__((noinline)) void tokenise_page(const std::string& page) { tokenise(page); }

std::string list50, list500, chapters200, chapters2000, time_text;
Headers headers;
std::optional<Course> course200, course2000;

std::string read_file(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}
void write_file(const std::filesystem::path& file, const std::string& text) {
    std::ofstream(file, std::ios::binary) << text;
}

// The pages, the account's headers, the two courses and platform.yml (without its CA file, which
// ends with the platform) into `dir`.
void fetch(const std::filesystem::path& dir) {
    std::string courses;
    const auto keep_course = [&](const Course& c) {
        courses += c.course_id + "\t" + c.class_id + "\t" + c.url + "\t" + c.course_name + "\t" + c.cpi + "\n";
    };
    {
        Fixture f(50, 1);
        write_file(dir / "list50.html", course_list_page(f));
        std::string lines;
        for (const auto& [name, value] : f.user->headers.entries()) lines += name + "\t" + value + "\n";
        write_file(dir / "headers", lines);
        std::string yml;
        std::istringstream in(f.server.platform_yml());
        for (std::string line; std::getline(in, line);)
            if (line.find("ca_file") == std::string::npos) yml += line + "\n";
        write_file(dir / "platform.yml", yml);
        write_file(dir / "time.html", time_page(f.user->course_list.at(0)));
    }
    {
        Fixture f(500, 1);
        write_file(dir / "list500.html", course_list_page(f));
    }
    for (const int n : {200, 2000}) {
        Fixture f(1, n);
        keep_course(f.user->course_list.at(0));
        write_file(dir / ("chapters" + std::to_string(n) + ".html"), chapter_page(f.user->course_list.at(0)));
    }
    write_file(dir / "courses", courses);
}

void load(const std::filesystem::path& dir) {
    Session::process().start_requests(
        RequestLayer::make(settings::Request{}, load_service_settings(dir / "platform.yml")));
    list50 = read_file(dir / "list50.html");
    list500 = read_file(dir / "list500.html");
    chapters200 = read_file(dir / "chapters200.html");
    chapters2000 = read_file(dir / "chapters2000.html");
    time_text = read_file(dir / "time.html");
    std::istringstream header_lines(read_file(dir / "headers"));
    for (std::string name, value; std::getline(header_lines, name, '\t') && std::getline(header_lines, value);)
        headers.set(name, value);
    std::istringstream course_lines(read_file(dir / "courses"));
    for (auto* course : {&course200, &course2000}) {
        std::string id, class_id, url, name, cpi;
        std::getline(course_lines, id, '\t');
        std::getline(course_lines, class_id, '\t');
        std::getline(course_lines, url, '\t');
        std::getline(course_lines, name, '\t');
        std::getline(course_lines, cpi);
        course->emplace(id, class_id, url, name, "", cpi, headers);
    }
}

}  // namespace

// bench_reader_work fetch DIR (natively: the platform is too slow under callgrind), then
// bench_reader_work count DIR under callgrind.
int main(int argc, char** argv) {
    if (argc != 3 || (std::string(argv[1]) != "fetch" && std::string(argv[1]) != "count")) {
        std::fprintf(stderr, "usage: bench_reader_work fetch|count DIR\n");
        return 2;
    }
    logging::Facility::instance().remove_all();
    if (std::string(argv[1]) == "fetch") {
        fetch(argv[2]);
        return 0;
    }
    load(argv[2]);
    // once untimed, so that first-use work (compiling the expressions, libxml2's set-up, the
    // readers' contexts) is not counted
    (void)read_course_list(list50, headers);
    (void)tree_course_list(list50, headers);
    (void)read_chapters(chapters200, *course200);
    (void)tree_chapters(chapters200, *course200);
    (void)read_time(time_text);
    (void)tree_time(time_text);
    tokenise_page(time_text);
    // each call's count in a dump of its own, named after it
    const auto count = [](const char* name, auto work) {
        CALLGRIND_ZERO_STATS;
        work();
        CALLGRIND_DUMP_STATS_AT(name);
    };
    count("read_course_list_50", [] { read_course_list(list50, headers); });
    count("read_course_list_500", [] { read_course_list(list500, headers); });
    count("tree_course_list_500", [] { tree_course_list(list500, headers); });
    count("tokenise_course_list_500", [] { tokenise_page(list500); });
    count("parse_course_list_500", [] { parse_page(list500); });
    const HtmlDocument held = HtmlDocument::parse(list50);
    count("parse_course_list_500_fresh", [&] { parse_page_fresh(list500, held); });
    count("read_chapters_200", [] { read_chapters(chapters200, *course200); });
    count("read_chapters_2000", [] { read_chapters(chapters2000, *course2000); });
    count("tree_chapters_2000", [] { tree_chapters(chapters2000, *course2000); });
    count("tokenise_chapters_2000", [] { tokenise_page(chapters2000); });
    count("read_time", [] { read_time(time_text); });
    count("tree_time", [] { tree_time(time_text); });
    count("tokenise_time", [] { tokenise_page(time_text); });
    count("parse_time", [] { parse_page(time_text); });
    count("parse_time_fresh", [&] { parse_page_fresh(time_text, held); });
    std::printf("%zu %zu\n", course200->chapter_list.size(), course2000->chapter_list.size());
    return 0;
}
