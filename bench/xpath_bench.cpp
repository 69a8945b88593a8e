// xpath_first over every item of a 500-item list page, against the parse alone.
#include <coursekit/html.h>

#include <benchmark/benchmark.h>

namespace {

std::string list_page(int items) {
    std::string page = "<html><body><ul id=\"courseList\">";
    for (int i = 0; i < items; ++i) {
        const auto n = std::to_string(i);
        page += "<li><div><input class=\"courseId\" value=\"" + n + "\"/><input class=\"clazzId\" value=\"9" + n +
                "\"/></div><div><h3><a href=\"https://course.demo.localhost/c?courseid=" + n + "&cpi=7" + n +
                "\"><span title=\"课程 " + n + "\">课程 " + n +
                "</span></a></h3><p class=\"line2 color3\" title=\"老师 " + n + "\">老师</p></div></li>";
    }
    return page + "</ul></body></html>";
}

const std::string page500 = list_page(500);

void BM_ParseOnly(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(coursekit::HtmlDocument::parse(page500));
}
BENCHMARK(BM_ParseOnly)->Unit(benchmark::kMillisecond);

void BM_ParseAndQueryEveryItem(benchmark::State& state) {
    for (auto _ : state) {
        const auto doc = coursekit::HtmlDocument::parse(page500);
        for (const auto& item : coursekit::xpath_all(doc, "//ul[@id='courseList']/li")) {
            benchmark::DoNotOptimize(coursekit::xpath_first(item, "./div[2]/h3/a/@href"));
            benchmark::DoNotOptimize(coursekit::xpath_first(item, "./div[1]/input[@class='courseId']/@value"));
            benchmark::DoNotOptimize(coursekit::xpath_first(item, "./div[1]/input[@class='clazzId']/@value"));
            benchmark::DoNotOptimize(coursekit::xpath_first(item, "./div[2]/h3/a/span/@title"));
            benchmark::DoNotOptimize(coursekit::xpath_first(item, "./div[2]/p[@class='line2 color3']/@title"));
            benchmark::DoNotOptimize(coursekit::xpath_first(item, "./div[1]/a[@class='not-open-tip']"));
        }
    }
}
BENCHMARK(BM_ParseAndQueryEveryItem)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
