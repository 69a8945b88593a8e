// bench_tokenise DIR PASSES: the CPU time of tokenising every file of DIR once with libxml2 (no
// tree), the least of PASSES passes, in seconds. The files are read into memory first, and only
// the passes are timed: this is the part of the floor that curl's run does not have.
#include "Tokenise.h"

#include <libxml/parser.h>

#include <ctime>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

namespace {

double cpu_seconds() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::cerr << "usage: bench_tokenise DIR PASSES\n";
        return 2;
    }
    xmlInitParser();
    std::vector<std::string> pages;
    for (const auto& entry : std::filesystem::directory_iterator(argv[1])) {
        std::ifstream in(entry.path(), std::ios::binary);
        pages.emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    if (pages.empty()) {
        std::cerr << "bench_tokenise: no pages in " << argv[1] << "\n";
        return 1;
    }
    double least = -1;
    for (int pass = 0; pass < std::stoi(argv[2]); ++pass) {
        const double start = cpu_seconds();
        for (const auto& page : pages) coursekit::bench::tokenise(page);
        const double took = cpu_seconds() - start;
        if (least < 0 || took < least) least = took;
    }
    std::cout << least << "\n";
    return 0;
}
