// 200 sequential doGet calls through the shared session, for bench/run to time as a whole process.
#include "utils/PlatformState.h"
#include "utils/RequestLayer.h"

#include <coursekit/utils.h>

#include <cstdio>
#include <string>

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: bench_requests PLATFORM_YML URL COUNT\n");
        return 2;
    }
    using namespace coursekit;
    logging::Facility::instance().remove_all();
    settings::Request request;
    request.glo_headers.set("User-Agent", "coursekit-bench");
    RequestLayer::init(request, load_service_settings(argv[1]));
    const int count = std::stoi(argv[3]);
    std::size_t bytes = 0;
    for (int i = 0; i < count; ++i) {
        const auto page = doGet(argv[2]);
        if (!page) return 1;
        bytes += page->size();
    }
    std::printf("%zu\n", bytes);
    return 0;
}
