// The libcurl of a build, as its developer log reports it, against tests/libcurl.list.
#pragma once

#include "Process.h"

#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

namespace coursekit::test {

// What `output` (a program's developer log at DEBUG) says its libcurl lacks of the list, for a
// build on `system` ("linux" or "windows"): empty when nothing, else one line each.
inline std::string libcurl_shortfall(const std::string& output, const std::string& system) {
    const std::string head = "libcurl ";
    const auto at = output.find(": tls ", output.find(head));
    if (output.find(head) == std::string::npos || at == std::string::npos) return "no libcurl line on the log\n";
    const std::string line = output.substr(at, output.find('\n', at) - at);
    const auto words = [&](const std::string& key) {
        std::vector<std::string> found;
        const auto start = line.find("; " + key + " ");
        if (start == std::string::npos) return found;
        std::istringstream in(line.substr(start + key.size() + 3, line.find(';', start + 1) - start - key.size() - 3));
        for (std::string w; in >> w;) found.push_back(w);
        return found;
    };
    const std::string tls = line.substr(6, line.find_first_of("/ ;", 6) - 6);
    const auto features = words("features");
    const auto protocols = words("protocols");
    std::string missing;
    std::istringstream list(read_file(source_dir() / "tests" / "libcurl.list"));
    for (std::string entry; std::getline(list, entry);) {
        std::istringstream in(entry);
        std::string kind, name, value;
        in >> kind >> name >> value;
        const auto has = [&](const std::vector<std::string>& of) {
            return std::find(of.begin(), of.end(), name) != of.end();
        };
        if (kind == "feature" && !has(features)) missing += "feature " + name + "\n";
        if (kind == "protocol" && !has(protocols)) missing += "protocol " + name + "\n";
        if (kind == "tls" && name == system && tls != value) missing += "tls " + value + " (it has " + tls + ")\n";
    }
    return missing;
}

}  // namespace coursekit::test
