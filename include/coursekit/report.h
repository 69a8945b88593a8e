// How the program was asked to run a plug-in: the form of its report and its own arguments, for a
// plug-in that scripts run (`coursekit run [--json] ENTRY [ARGS...]`).
#pragma once

#include <coursekit/export.h>

#include <nlohmann/json.hpp>

#include <string>
#include <vector>

namespace coursekit {

enum class ReportFormat {
    text,  // tables and lines for a person: the menu, and `coursekit run` without --json
    json,  // one JSON document on standard output, nothing else there (`coursekit run --json`)
};

// The form asked for. Under json the logs write to standard error, so that standard output holds
// the plug-in's document alone; a plug-in that has no JSON form prints its text as ever.
COURSEKIT_API ReportFormat report_format();

// Writes `value` on standard output as the run's one JSON document, and a line break. It is
// encoded once, here, and valid whatever its texts hold: bytes that are not UTF-8 become U+FFFD,
// and whatever a terminal would act on (C0 and C1 controls, DEL, the bidirectional and invisible
// marks that `printable` escapes) is written in JSON's own `\uXXXX` form, so the document is
// safe at a terminal too and does not pass the console's sanitiser. Other text, Chinese and
// emoji included, is written as UTF-8.
COURSEKIT_API void report_json(const nlohmann::json& value);

// The arguments after ENTRY of `coursekit run ENTRY ARGS...`; empty when chosen from the menu.
COURSEKIT_API const std::vector<std::string>& plugin_arguments();

}  // namespace coursekit
