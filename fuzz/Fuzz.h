// Shared by the fuzz targets: the input as text, and invariants that stop the run when broken.
#pragma once

#include <coursekit/log.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace coursekit::fuzz {

// Log lines would only slow the runs down: no destination takes them.
inline const bool quiet = (logging::Facility::instance().remove_all(), true);

inline std::string text(const std::uint8_t* data, std::size_t size) {
    return std::string(reinterpret_cast<const char*>(data), size);
}

// A broken invariant is a finding: report it and abort, so libFuzzer keeps the input.
inline void expect(bool holds, const char* invariant) {
    if (holds) return;
    std::fprintf(stderr, "invariant broken: %s\n", invariant);
    std::abort();
}

}  // namespace coursekit::fuzz
