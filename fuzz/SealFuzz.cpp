// The sealed value reader: any text unseals or is refused with SealError, and sealing round-trips.
#include "Fuzz.h"
#include "config/Seal.h"

#include <cstdlib>
#include <filesystem>

using namespace coursekit;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // A key of the fuzzer's own, never the user's.
    const auto dir = std::filesystem::temp_directory_path() / "coursekit-fuzz-seal";
    ::setenv("XDG_CONFIG_HOME", dir.c_str(), 1);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string input = fuzz::text(data, size);
    try {
        seal::unseal(input);
        fuzz::expect(seal::is_sealed(input), "only a sealed text unseals");
    } catch (const SealError&) {}
    try {
        seal::unseal("sealed:v1:" + input);
    } catch (const SealError&) {}
    if (!input.empty()) {
        const std::string sealed = seal::seal(input);
        fuzz::expect(seal::is_sealed(sealed), "a sealed text says so");
        // a short text may turn up in the base64 by chance; a long one may not
        fuzz::expect(input.size() < 16 || sealed.find(input, 10) == std::string::npos, "the clear text does not show");
        fuzz::expect(seal::unseal(sealed) == input, "unsealing gives the text back");
    }
    return 0;
}
