// The JSON answer readers on any text: a value, a refusal, or an error; never anything else.
#include "Fuzz.h"
#include "classis/Readers.h"

#include <coursekit/classis/SelfException.h>

#include <exception>

using namespace coursekit;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string answer = fuzz::text(data, size);
    try {
        readers::login_answer(answer);
    } catch (const LoginException& e) {
        fuzz::expect(!e.msg.empty(), "a refusal says why");
    } catch (const std::exception&) {
    }
    try {
        readers::visit_count(answer);
    } catch (const std::exception&) {
    }
    try {
        const auto results = readers::progress(answer);
        fuzz::expect(!results.is_discarded(), "results are a value");
    } catch (const std::exception&) {
    }
    return 0;
}
