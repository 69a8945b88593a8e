// coursekit-platform: the local course platform as a process, for the demo and for manual runs.
#include "BrotliQuality.h"
#include "Generated.h"
#include "Pages.h"

#include <unistd.h>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <optional>
#include <random>
#include <set>
#include <stdexcept>
#include <string>

namespace {

volatile std::sig_atomic_t stop_requested = 0;
extern "C" void on_stop(int) { stop_requested = 1; }

bool is_stats(const coursekit::local::Request& r) { return r.path.starts_with("/_stats/"); }

// A page of about 1.2 KB for the benchmarks, the number of connections seen so far, and what each
// request asked for, so that a benchmark can check that its clients did the same.
void serve_fixed_pages(coursekit::local::Server& server) {
    std::string page = "<html><body><ul>";
    for (int i = 0; i < 40; ++i) page += "<li class=\"item\">entry " + std::to_string(i) + "</li>";
    page += "</ul></body></html>";
    server.on("*", "/bench", coursekit::local::Answer::html(page));
    server.on("*", "/_stats/connections", [&server](const coursekit::local::Request&) {
        std::set<std::string> seen;
        for (const auto& r : server.requests())
            if (!is_stats(r)) seen.insert(r.connection);
        return coursekit::local::Answer::html(std::to_string(seen.size()));
    });
    // One line a request: method, host, path, then the Accept-Encoding it sent, tab-separated.
    server.on("*", "/_stats/requests", [&server](const coursekit::local::Request&) {
        std::string out;
        for (const auto& r : server.requests())
            if (!is_stats(r))
                out +=
                    r.method + "\t" + r.host + "\t" + r.path + "\t" + r.header("Accept-Encoding").value_or("-") + "\n";
        coursekit::local::Answer a = coursekit::local::Answer::html(out);
        a.content_type = "text/plain; charset=utf-8";
        return a;
    });
}

// The sessions live beside the certificates, so a saved cookie works on the next run.
coursekit::local::Catalogue catalogue_in(const std::string& certs, std::optional<int> courses) {
    auto catalogue = courses ? coursekit::local::generated_catalogue(*courses) : coursekit::local::demo_catalogue();
    catalogue.session_file = std::string(certs) + "/sessions.txt";
    return catalogue;
}

// A session of the first account for a cookie sign-in, written as a browser's Cookie header shows
// it: "; " between the pairs and none after the last.
std::string demo_cookie(const coursekit::local::Catalogue& catalogue) {
    if (catalogue.accounts.empty()) return "";
    const auto& a = catalogue.accounts.front();
    const std::string token = "browser" + std::to_string(std::random_device{}() % 900000 + 100000);
    std::ofstream(catalogue.session_file, std::ios::app) << token << ' ' << a.username << '\n';
    return "fid=314; vc3=" + token + "; _uid=" + a.uid;
}

void usage(FILE* to = stderr) {
    std::fprintf(to,
                 "usage: coursekit-platform --certs DIR [--port N] [--platform-yml FILE] [--courses N]\n"
                 "                          [--brotli-quality N]\n"
                 "  --courses N  serve N generated courses (0 to 100000) instead of the demo's eight\n"
                 "  --brotli-quality N  compress answers in br at quality N (0 to 11; 11 unless given)\n");
}

// A whole number from min to max, or nothing.
std::optional<int> number_in(const std::string& text, int min, int max) {
    if (text.empty() || text.size() > 9 || text.find_first_not_of("0123456789") != std::string::npos)
        return std::nullopt;
    const int n = std::stoi(text);
    return n >= min && n <= max ? std::optional(n) : std::nullopt;
}

}  // namespace

int main(int argc, char** argv) {
    std::string certs, platform_yml;
    int port = 0;
    std::optional<int> courses;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const bool has_value = i + 1 < argc;
        if (arg == "--help" || arg == "-h") {
            usage(stdout);
            return 0;
        }
        if (arg == "--certs" && has_value) {
            certs = argv[++i];
        } else if (arg == "--port" && has_value) {
            const auto n = number_in(argv[++i], 0, 65535);
            if (!n) return usage(), 2;
            port = *n;
        } else if (arg == "--platform-yml" && has_value) {
            platform_yml = argv[++i];
        } else if (arg == "--brotli-quality" && has_value) {
            const auto n = number_in(argv[++i], 0, 11);
            if (!n) return usage(), 2;
            coursekit::local::set_brotli_quality(*n);
        } else if (arg == "--courses" && has_value) {
            courses = number_in(argv[++i], 0, 100000);
            if (!courses) return usage(), 2;
        } else {
            return usage(), 2;
        }
    }
    if (certs.empty()) return usage(), 2;
    try {
        coursekit::local::Server server(certs, {}, {.port = port});
        serve_fixed_pages(server);
        const auto catalogue = catalogue_in(certs, courses);
        const std::string cookie = demo_cookie(catalogue);  // before the pages read the sessions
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
        if (!cookie.empty()) std::printf("cookie %s\n", cookie.c_str());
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
