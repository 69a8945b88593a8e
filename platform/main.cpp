// coursekit-platform: the local course platform as a process, for the demo and for manual runs.
#include "Pages.h"

#include <csignal>
#include <set>
#include <cstdio>
#include <cstring>
#include <string>
#include <unistd.h>

namespace {

volatile std::sig_atomic_t stop_requested = 0;
extern "C" void on_stop(int) { stop_requested = 1; }

// A page of about 2 KB for the benchmarks, and the number of connections seen so far.
void serve_fixed_pages(coursekit::local::Server& server) {
    std::string page = "<html><body><ul>";
    for (int i = 0; i < 40; ++i) page += "<li class=\"item\">entry " + std::to_string(i) + "</li>";
    page += "</ul></body></html>";
    server.on("*", "/bench", coursekit::local::Answer::html(page));
    server.on("*", "/_stats/connections", [&server](const coursekit::local::Request&) {
        std::set<std::string> seen;
        for (const auto& r : server.requests())
            if (r.path != "/_stats/connections") seen.insert(r.connection);
        return coursekit::local::Answer::html(std::to_string(seen.size()));
    });
}

// The demo's sessions live beside its certificates, so a saved cookie works on the next run.
coursekit::local::Catalogue demo_catalogue_in(const std::string& certs) {
    auto catalogue = coursekit::local::demo_catalogue();
    catalogue.session_file = std::string(certs) + "/sessions.txt";
    return catalogue;
}

void usage() {
    std::fprintf(stderr, "usage: coursekit-platform --certs DIR [--port N] [--platform-yml FILE]\n");
}

}  // namespace

int main(int argc, char** argv) {
    std::string certs, platform_yml;
    int port = 0;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--certs" && i + 1 < argc) certs = argv[++i];
        else if (arg == "--port" && i + 1 < argc) port = std::stoi(argv[++i]);
        else if (arg == "--platform-yml" && i + 1 < argc) platform_yml = argv[++i];
        else return usage(), 2;
    }
    if (certs.empty()) return usage(), 2;
    try {
        coursekit::local::Server server(certs, {}, {.port = port});
        serve_fixed_pages(server);
        const auto catalogue = demo_catalogue_in(certs);
        coursekit::local::install_pages(server, catalogue);
        if (!platform_yml.empty()) {
            FILE* f = std::fopen(platform_yml.c_str(), "w");
            if (!f) throw std::runtime_error("cannot write " + platform_yml);
            const std::string text = server.platform_yml();
            std::fwrite(text.data(), 1, text.size(), f);
            std::fclose(f);
        }
        std::printf("port %d\n", server.port());
        for (const auto& a : catalogue.accounts) std::printf("account %s %s\n", a.username.c_str(), a.password.c_str());
        std::fflush(stdout);
        std::signal(SIGINT, on_stop);
        std::signal(SIGTERM, on_stop);
        while (!stop_requested) ::pause();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "coursekit-platform: %s\n", e.what());
        return 1;
    }
    return 0;
}
