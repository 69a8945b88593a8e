// The page readers against the bare libxml2 parse of the same page, at two sizes each.
#include "Pages.h"
#include "utils/ServiceSettings.h"
#include "utils/RequestLayer.h"

#include <coursekit/classis/User.h>
#include <coursekit/utils.h>

#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>

namespace {
using namespace coursekit;

local::Catalogue catalogue(int courses, int chapters) {
    local::Catalogue cat = local::test_catalogue();
    auto& account = cat.accounts[0];
    const local::CourseData model = account.courses[0];
    account.courses.clear();
    for (int i = 0; i < courses; ++i) {
        local::CourseData c = model;
        c.course_id = std::to_string(1000 + i);
        c.name = "课程 " + std::to_string(i);
        if (i == 0) {
            c.units.assign(1, {"单元", {}});
            for (int k = 0; k < chapters; ++k)
                c.units[0].chapters.push_back({"第 " + std::to_string(k) + " 节", "k" + std::to_string(k), k % 5, {}});
        }
        account.courses.push_back(std::move(c));
    }
    return cat;
}

struct Fixture {
    std::filesystem::path dir = std::filesystem::temp_directory_path() / "coursekit-bench-readers";
    local::Server server{dir / "certs"};
    std::optional<User> user;

    explicit Fixture(int courses, int chapters) {
        local::install_pages(server, catalogue(courses, chapters));
        std::ofstream(dir / "platform.yml") << server.platform_yml();
        logging::Facility::instance().remove_all();
        RequestLayer::init(settings::Request{}, load_service_settings(dir / "platform.yml"));
        user.emplace("13800138000", "demo1234");
        user->getCourse();
    }
    ~Fixture() { RequestLayer::shutdown(); }
};

void BM_GetCourse(benchmark::State& state) {
    Fixture f(static_cast<int>(state.range(0)), 1);
    for (auto _ : state) f.user->getCourse();
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

void BM_CourseListFetchAndParse(benchmark::State& state) {
    Fixture f(static_cast<int>(state.range(0)), 1);
    const auto& p = platform();
    const std::string url = "https://" + p.hosts.course +
                            "/mooc2-ans/visit/courses/list?v=1675234609566&rss=1&start=0&size=500&catalogId=0&" +
                            p.course_list_filter_key + "=0&searchname=";
    for (auto _ : state) benchmark::DoNotOptimize(HtmlDocument::parse(*doGet(url, f.user->headers)));
}

void BM_GetChapter(benchmark::State& state) {
    Fixture f(1, static_cast<int>(state.range(0)));
    Course c = f.user->course_list.at(0);
    for (auto _ : state) c.get_chapter();
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

void BM_ChapterFetchAndParse(benchmark::State& state) {
    Fixture f(1, static_cast<int>(state.range(0)));
    const Course& c = f.user->course_list.at(0);
    const std::string url = "https://" + platform().hosts.course +
                            "/mooc2-ans/mycourse/studentcourse?courseid=" + c.course_id + "&clazzid=" + c.class_id +
                            "&cpi=" + c.cpi + "&ut=s&t=1";
    for (auto _ : state) benchmark::DoNotOptimize(HtmlDocument::parse(*doGet(url, c.headers)));
}

// Iterations are counted by wall time: an iteration is mostly the server compressing its page, so
// a minimum of client CPU time would take minutes. The CPU column stays the client's own.
BENCHMARK(BM_GetCourse)->Arg(50)->Arg(500)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_CourseListFetchAndParse)->Arg(50)->Arg(500)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_GetChapter)->Arg(200)->Arg(2000)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ChapterFetchAndParse)->Arg(200)->Arg(2000)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
