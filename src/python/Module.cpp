// The `coursekit` module that Python plug-ins import, bound room by room. The order counts: a type
// is registered before a signature that names it is written into a docstring.
#include "Bindings.h"

#include <coursekit/plugin.h>

#include <pybind11/embed.h>

PYBIND11_EMBEDDED_MODULE(coursekit, m) {
    using namespace coursekit::python;
    m.doc() = "The toolkit of coursekit for Python plug-ins.";
    m.attr("PLUGIN_ABI") = coursekit::PLUGIN_ABI;
    bind_errors(m);
    bind_pages(m);
    bind_records(m);
    bind_requests(m);
    bind_account(m);
    bind_logging(m);
    bind_config(m);
    bind_reporting(m);
}
