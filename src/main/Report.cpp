#include "Report.h"

namespace coursekit {
namespace {

struct ReportRequest {
    ReportFormat format = ReportFormat::text;
    std::vector<std::string> arguments;
};

ReportRequest& request() {
    static ReportRequest r;
    return r;
}

}  // namespace

ReportFormat report_format() { return request().format; }

const std::vector<std::string>& plugin_arguments() { return request().arguments; }

void front::set_report_request(ReportFormat format, std::vector<std::string> arguments) {
    request() = {format, std::move(arguments)};
}

}  // namespace coursekit
