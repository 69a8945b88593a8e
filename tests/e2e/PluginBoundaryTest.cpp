// The boundary between libcoursekit.so and the plug-ins: they share the program's state, and the
// library exports the toolkit that they use and nothing else.
#include "Workspace.h"

#include <coursekit/plugin.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>
#include <string_view>

namespace coursekit {
namespace {
using namespace test;
using ::testing::Contains;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

TEST(PluginBoundary, PlugInReadsTheProgramsConfigurationTree) {
    install_test_accounts();
    Workspace ws;
    ws.add_plugin("config.so", "tp_config");
    const auto r = ws.run(signed_in + "1\n\n");
    EXPECT_THAT(r.out, HasSubstr("| INFO | 配置顶层键 3 个: GloConfig, UserData, InfoStr；超时 10\n"));
}

// What plug-ins may bind to, by qualified name: the toolkit's classes with every member, the two
// namespaces of the logs, and the toolkit's functions. An internal that is exported would become
// part of the plug-in ABI without anyone deciding so.
constexpr std::string_view toolkit[] = {
    "coursekit::ConfigError",
    "coursekit::ConfigNode",
    "coursekit::ConfigReader",
    "coursekit::GloConfig",
    "coursekit::Console",
    "coursekit::InputClosed",
    "coursekit::Headers",
    "coursekit::XPathError",
    "coursekit::Node",
    "coursekit::HtmlDocument",
    "coursekit::QueryResult",
    "coursekit::NumberFormatError",
    "coursekit::WholeNumber",
    "coursekit::LoginException",
    "coursekit::RequestException",
    "coursekit::Course",
    "coursekit::User",
    "coursekit::UserLogger",
    "coursekit::logging",
    "coursekit::dev",
    "coursekit::doGet",
    "coursekit::doPost",
    "coursekit::direct_url",
    "coursekit::encrypt_des",
    "coursekit::xpath_first",
    "coursekit::xpath_all",
    "coursekit::platform",
    "coursekit::printable",
    "coursekit::printable_inline",
    "coursekit::display_width",
    "coursekit::pad_to",
    "coursekit::parse_whole_number",
    "coursekit::kind_name",
    "coursekit::iequals",
    "coursekit::report_format",
    "coursekit::report_json",
    "coursekit::plugin_arguments",
    "coursekit::operator==",
};

bool in_toolkit(std::string_view entity) {
    return std::any_of(std::begin(toolkit), std::end(toolkit), [&](std::string_view name) {
        return entity == name || (entity.starts_with(name) && entity.substr(name.size()).starts_with("::"));
    });
}

// The entity that a demangled symbol belongs to: "vtable for coursekit::X" gives "coursekit::X",
// "coursekit::f[abi:cxx11](int)" gives "coursekit::f".
std::string entity_of(std::string symbol) {
    for (std::string_view prefix :
         {"typeinfo name for ", "typeinfo for ", "vtable for ", "VTT for ", "guard variable for "})
        if (symbol.starts_with(prefix)) {
            symbol.erase(0, prefix.size());
            break;
        }
    return symbol.substr(0, symbol.find_first_of("([<"));
}

// The names of the library's dynamic symbols, demangled.
std::vector<std::string> exported_symbols() {
    const auto r = run_program(COURSEKIT_NM, {.args = {"-DC", "--defined-only", COURSEKIT_LIBRARY}});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    std::vector<std::string> out;
    std::istringstream lines(r.out);
    for (std::string line; std::getline(lines, line);) {
        const auto type_end = line.find(' ', line.find(' ') + 1);  // after address and type
        if (type_end != std::string::npos) out.push_back(line.substr(type_end + 1));
    }
    return out;
}

TEST(PluginBoundary, LibraryExportsTheToolkitAndNothingElse) {
    const auto symbols = exported_symbols();
    std::vector<std::string> ours, internal;
    for (const auto& symbol : symbols) {
        const std::string entity = entity_of(symbol);
        if (entity.starts_with("coursekit::")) {
            ours.push_back(entity);
            if (!in_toolkit(entity)) internal.push_back(symbol);
        } else if (entity.starts_with("coursekit_") && entity != "coursekit_main") {
            internal.push_back(symbol);
        }
    }
    EXPECT_THAT(ours, Contains("coursekit::doGet"));
    EXPECT_THAT(ours, Contains("coursekit::GloConfig::data"));
    EXPECT_THAT(symbols, Contains("coursekit_main"));  // the program's entry, which the executable calls
    EXPECT_THAT(internal, IsEmpty());
}

TEST(PluginBoundary, SonameFollowsThePlugInAbi) {
    const auto r = run_program(COURSEKIT_READELF, {.args = {"-d", COURSEKIT_LIBRARY}});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_THAT(r.out, HasSubstr("Library soname: [libcoursekit.so." + std::to_string(PLUGIN_ABI) + "]"));
}

}  // namespace
}  // namespace coursekit
