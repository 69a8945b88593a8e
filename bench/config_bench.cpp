// Reading config.yml: a mapping of N keys, to show that reading grows linearly with the file.
#include <coursekit/config.h>

#include "config/Yaml.h"

#include <benchmark/benchmark.h>

#include <string>

namespace {

std::string many_keys(long n) {
    std::string text = "GloConfig:\n  timeout: 10\nextra:\n";
    for (long i = 0; i < n; ++i) text += "  key" + std::to_string(i) + ": value\n";
    return text;
}

void ReadKeys(benchmark::State& state) {
    const std::string text = many_keys(state.range(0));
    for (auto _ : state) benchmark::DoNotOptimize(coursekit::parse_yaml(text, "config.yml"));
    state.SetComplexityN(state.range(0));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(ReadKeys)->RangeMultiplier(4)->Range(1 << 10, 1 << 17)->Unit(benchmark::kMillisecond)->Complexity();

}  // namespace

BENCHMARK_MAIN();
