#include "Version.h"

#include "fence/Confinement.h"

#include "system/Examples.h"

#include "net/Libcurl.h"

#include <archive.h>
#include <brotli/decode.h>
#include <libpsl.h>
#include <libxml/parser.h>
#include <nettle/version.h>
#include <sodium.h>
#include <zlib.h>
#include <CLI/Version.hpp>
#include <nlohmann/json.hpp>

#include <cstdint>
#include <string>
#include <vector>

namespace coursekit::front {
namespace {

std::string dotted(unsigned major, unsigned minor, unsigned patch) {
    return std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(patch);
}

// libcurl's own line names its TLS library and what it was built with; the system build opens
// the machine's libcurl for it.
std::string libcurl_line() {
    try {
        return libcurl().version();
    } catch (const std::exception& e) {
        return std::string("libcurl（无法加载: ") + e.what() + "）";
    }
}

// The versions of the libraries as they run, where a library says; the header-only ones and
// yaml-cpp and RE2, which do not, as they were built.
std::string libraries_line() {
    const int xml = std::stoi(xmlParserVersion);  // "20914"
    const std::uint32_t brotli = BrotliDecoderVersion();
    const auto archive = static_cast<unsigned>(archive_version_number());  // 3006002
    std::vector<std::string> parts{
        "libxml2/" + dotted(xml / 10000, xml / 100 % 100, xml % 100),
        "yaml-cpp/" COURSEKIT_YAML_CPP_VERSION,
        "RE2/" COURSEKIT_RE2_VERSION,
        std::string("libsodium/") + sodium_version_string(),
        "nettle/" + std::to_string(nettle_version_major()) + "." + std::to_string(nettle_version_minor()),
        std::string("libpsl/") + psl_get_version(),
        std::string("zlib/") + zlibVersion(),
        "brotli/" + dotted(brotli >> 24, (brotli >> 12) & 0xfff, brotli & 0xfff),
        "libarchive/" + dotted(archive / 1000000, archive / 1000 % 1000, archive % 1000),
        "CLI11/" CLI11_VERSION,
        "nlohmann_json/" +
            dotted(NLOHMANN_JSON_VERSION_MAJOR, NLOHMANN_JSON_VERSION_MINOR, NLOHMANN_JSON_VERSION_PATCH),
    };
    std::string line;
    for (const auto& p : parts) line += (line.empty() ? "" : " ") + p;
    return line;
}

}  // namespace

std::string version_text() {
    std::vector<std::string> lines{
        "coursekit " COURSEKIT_VERSION " (" COURSEKIT_TARGET ")",
        "库: " + libcurl_line(),
        "    " + libraries_line(),
    };
#ifdef COURSEKIT_PYTHON_VERSIONS
    lines.emplace_back("Python 插件: " COURSEKIT_PYTHON_VERSIONS);
#endif
    lines.emplace_back(confinement_line());
    lines.emplace_back("许可: MIT，版权所有 (c) the coursekit authors；所用各库的许可与声明见 " + sys::notices());
    std::string text;
    for (const auto& l : lines) text += l + "\n";
    return text;
}

}  // namespace coursekit::front
