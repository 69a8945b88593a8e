// The page readers against libxml2 tokenising the same page with no tree (the floor), at two sizes
// each, and the tree-and-XPath reference beside them. Each page is fetched once from the local
// platform, as the request layer decodes it, and then read from memory: the platform compresses a
// large page with brotli at its highest quality, which took seconds an iteration and left too few
// iterations for a steady figure.
#include "ReaderPages.h"
#include "Tokenise.h"
#include "classis/Readers.h"

#include <benchmark/benchmark.h>

namespace {
using namespace coursekit;
using namespace coursekit::bench;

void BM_ReadCourseList(benchmark::State& state) {
    Fixture f(static_cast<int>(state.range(0)), 1);
    const std::string page = course_list_page(f);
    for (auto _ : state) {
        std::vector<Course> courses;
        readers::course_list(page, "课程列表", f.user->headers, courses);
        if (courses.size() != static_cast<std::size_t>(state.range(0))) state.SkipWithError("courses missing");
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

void BM_TreeCourseList(benchmark::State& state) {
    Fixture f(static_cast<int>(state.range(0)), 1);
    const std::string page = course_list_page(f);
    for (auto _ : state) {
        std::vector<Course> courses;
        readers::tree::course_list(HtmlDocument::parse(page), f.user->headers, courses);
    }
}

void BM_TokeniseCourseList(benchmark::State& state) {
    Fixture f(static_cast<int>(state.range(0)), 1);
    const std::string page = course_list_page(f);
    for (auto _ : state) tokenise(page);
}

void BM_ReadChapters(benchmark::State& state) {
    Fixture f(1, static_cast<int>(state.range(0)));
    Course c = f.user->course_list.at(0);
    const std::string page = chapter_page(c);
    for (auto _ : state) {
        readers::chapter_page(page, "章节页", platform().chapter_block_class, c);
        if (c.chapter_list.empty()) state.SkipWithError("no chapters read");
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

void BM_TreeChapters(benchmark::State& state) {
    Fixture f(1, static_cast<int>(state.range(0)));
    Course c = f.user->course_list.at(0);
    const std::string page = chapter_page(c);
    for (auto _ : state) c.read_chapter_page(HtmlDocument::parse(page));
}

void BM_TokeniseChapters(benchmark::State& state) {
    Fixture f(1, static_cast<int>(state.range(0)));
    const std::string page = chapter_page(f.user->course_list.at(0));
    for (auto _ : state) tokenise(page);
}

BENCHMARK(BM_ReadCourseList)->Arg(50)->Arg(500)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TreeCourseList)->Arg(500)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TokeniseCourseList)->Arg(500)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadChapters)->Arg(200)->Arg(2000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TreeChapters)->Arg(2000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TokeniseChapters)->Arg(2000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
