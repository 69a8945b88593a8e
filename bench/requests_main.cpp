// COUNT sequential doGet calls through the shared session, for bench/run to time as a whole
// process. Prints the bytes read and the Content-Encoding of the first answer, so that the script
// can check that the server compressed it as it did for the other clients.
#include "utils/ServiceSettings.h"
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
    std::string encoding = "none";
    for (int i = 0; i < count; ++i) {
        if (i == 0) {
            const auto answer = doGet(argv[2], std::nullopt, ifFullBack);
            if (!answer || answer->status_code != 200) return 1;
            encoding = answer->headers.get("Content-Encoding").value_or("identity");
            bytes += answer->text.size();
            continue;
        }
        const auto page = doGet(argv[2]);
        if (!page) return 1;
        bytes += page->size();
    }
    std::printf("%zu %s\n", bytes, encoding.c_str());
    return 0;
}
