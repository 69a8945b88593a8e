// What `coursekit run` hands its plug-in beyond run's two arguments; see <coursekit/report.h>.
#pragma once

#include <coursekit/report.h>

#include <string>
#include <vector>

namespace coursekit::front {

void set_report_request(ReportFormat format, std::vector<std::string> arguments);

// The text that report_json writes, without its line break.
std::string json_document(const nlohmann::json& value);

}  // namespace coursekit::front
