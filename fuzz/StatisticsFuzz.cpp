// The statistics page readers on any page: a value of the right form, or an error.
#include "Fuzz.h"
#include "classis/Readers.h"

#include <cmath>
#include <exception>

using namespace coursekit;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string page = fuzz::text(data, size);
    try {
        const std::string link = readers::study_log_link(page, "log.fuzz.localhost", "课程");
        fuzz::expect(link.starts_with("https://log.fuzz.localhost/log/setlog"), "the link is on the study-log host");
        fuzz::expect(link.find('\n') == std::string::npos, "the link stays on one line");
    } catch (const std::exception&) {}
    try {
        const std::string token = readers::job_enc(page, "课程");
        fuzz::expect(token.find('\n') == std::string::npos, "the token stays on one line");
    } catch (const std::exception&) {}
    try {
        const auto [accumulated, total] = readers::study_time(page, "学习时长页", "课程");
        fuzz::expect(!std::isnan(accumulated) && total >= 0, "times are numbers, the total not negative");
    } catch (const std::exception&) {}
    return 0;
}
