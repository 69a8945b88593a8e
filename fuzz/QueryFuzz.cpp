// A link's query decoding: any link reads without harm, and a value put into a query comes back.
#include "Fuzz.h"
#include "classis/PageText.h"

#include <coursekit/classis/Course.h>

#include "net/HttpClient.h"

#include <exception>

using namespace coursekit;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string input = fuzz::text(data, size);
    query_value(input, "cpi");  // any text as a link

    // key NUL value: the value, escaped into a link, is read back whole
    const auto nul = input.find('\0');
    if (nul == std::string::npos) return 0;
    const std::string key = input.substr(0, nul), value = input.substr(nul + 1);
    if (key.empty() || value.empty() || value.find('\0') != std::string::npos || key.find('\0') != std::string::npos)
        return 0;
    const std::string link =
        "https://course.fuzz.localhost/p?a=1&" + url_escape(key) + "=" + url_escape(value) + "#frag";
    const auto found = query_value(link, key);
    fuzz::expect(found.has_value(), "the key is found");
    fuzz::expect(key == "a" || *found == value, "the value reads back decoded");
    return 0;
}
