// bench_measure OUT COMMAND [ARGS...]: runs COMMAND (standard streams inherited) and writes
// "WALL_SECONDS CPU_SECONDS EXIT_STATUS MAX_RSS_KB" to OUT, the CPU time being user + system of the
// command and the children it waited for, from getrusage in microseconds: /usr/bin/time rounds to
// 10 ms. The resident set is the peak of the largest of them.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <vector>

namespace {

double seconds(const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6; }

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: bench_measure OUT COMMAND [ARGS...]\n");
        return 2;
    }
    std::vector<char*> command(argv + 2, argv + argc);
    command.push_back(nullptr);
    const auto start = std::chrono::steady_clock::now();
    const pid_t child = ::fork();
    if (child < 0) {
        std::perror("bench_measure: fork");
        return 1;
    }
    if (child == 0) {
        ::execvp(command[0], command.data());
        std::perror("bench_measure: exec");
        ::_exit(127);
    }
    int status = 0;
    rusage usage{};
    while (::wait4(child, &status, 0, &usage) < 0) {
        if (errno != EINTR) {
            std::perror("bench_measure: wait4");
            return 1;
        }
    }
    const std::chrono::duration<double> wall = std::chrono::steady_clock::now() - start;
    const int exit_status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    FILE* out = std::fopen(argv[1], "w");
    if (!out) {
        std::perror("bench_measure: cannot write the result");
        return 1;
    }
    std::fprintf(out, "%.6f %.6f %d %ld\n", wall.count(), seconds(usage.ru_utime) + seconds(usage.ru_stime),
                 exit_status, usage.ru_maxrss);
    std::fclose(out);
    return exit_status;
}
