// The writer of a run's JSON document (report_json); the form asked for is the session's.
#pragma once

#include <nlohmann/json.hpp>

#include <string>

namespace coursekit {

// The text that report_json writes, without its line break.
std::string json_document(const nlohmann::json& value);

}  // namespace coursekit
