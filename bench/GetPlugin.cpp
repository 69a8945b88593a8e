// bench_get.so: BENCH_GET_COUNT sequential doGet calls of BENCH_GET_URL through the shared session,
// inside the real program; bench/run runs it with few and with many calls and takes the difference
// as the cost of one more request.
#include <coursekit/plugin.h>
#include <coursekit/utils.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

void run(coursekit::User&, coursekit::UserLogger& log) {
    const char* url = std::getenv("BENCH_GET_URL");
    const char* count = std::getenv("BENCH_GET_COUNT");
    if (!url || !count) {
        log.error("bench: BENCH_GET_URL and BENCH_GET_COUNT must be set");
        return;
    }
    const long n = std::strtol(count, nullptr, 10);
    std::size_t bytes = 0;
    long failed = 0;
    for (long i = 0; i < n; ++i) {
        if (const auto page = coursekit::doGet(url)) {
            bytes += page->size();
        } else {
            ++failed;
        }
    }
    char text[120];
    std::snprintf(text, sizeof text, "bench: gets=%ld failed=%ld bytes=%zu", n, failed, bytes);
    log.success(text);
}

}  // namespace

const coursekit::Plugin* coursekit_plugin() {
    static const coursekit::Plugin plugin{coursekit::PLUGIN_ABI, "bench: 重复请求", "coursekit",
                                          "按环境变量重复请求同一页面（供 bench/run 计时）。", run};
    return &plugin;
}
