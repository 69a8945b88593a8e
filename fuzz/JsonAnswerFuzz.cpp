// The JSON answer readers on any text: a value no deeper than the bound, a refusal, or an error
// that names the answer; never anything else.
#include "Fuzz.h"
#include "classis/Readers.h"
#include "pages/Json.h"

#include <coursekit/classis/SelfException.h>

#include <algorithm>
#include <exception>
#include <string_view>

using namespace coursekit;

namespace {

// Levels of arrays and objects in `v`: recursion is safe on what the readers let through.
int nesting(const nlohmann::json& v) {
    if (!v.is_structured()) return 0;
    int deepest = 0;
    for (const auto& member : v) deepest = std::max(deepest, nesting(member));
    return deepest + 1;
}

void expect_named(const std::exception& e, std::string_view answer) {
    fuzz::expect(std::string_view(e.what()).starts_with(answer), "an error names the answer");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string answer = fuzz::text(data, size);
    try {
        readers::login_answer(answer);
    } catch (const LoginException& e) {
        fuzz::expect(!e.msg.empty(), "a refusal says why");
    } catch (const std::exception& e) {
        expect_named(e, "登录应答");
    }
    try {
        fuzz::expect(nesting(readers::visit_count(answer)) < json_max_depth, "the count is within the bound");
    } catch (const std::exception& e) {
        expect_named(e, "学习次数");
    }
    try {
        const auto results = readers::progress(answer);
        fuzz::expect(!results.is_discarded(), "results are a value");
        fuzz::expect(nesting(results) < json_max_depth, "the results are within the bound");
    } catch (const std::exception& e) {
        expect_named(e, "任务进度");
    }
    return 0;
}
