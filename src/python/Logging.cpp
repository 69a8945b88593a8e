// The logs and the console as Python calls them: the facility's loggers, the user log, the
// console and its text helpers.
#include "Bindings.h"

#include <coursekit/classis/UserLogger.h>
#include <coursekit/console.h>
#include <coursekit/log.h>

#include <pybind11/stl.h>

#include <cstdio>
#include <initializer_list>
#include <iostream>
#include <string>
#include <utility>

namespace coursekit::python {

void flush_stdout() {
    std::cout.flush();
    std::fflush(stdout);
}

namespace {

// A level by its name ("SUCCESS") or severity number, as config.yml gives the developer log's.
logging::Level level_of(const py::handle& level) {
    if (py::isinstance<py::str>(level)) {
        if (auto named = logging::level_from_name(level.cast<std::string>())) return *named;
        throw py::value_error("no log level is named " + py::repr(level).cast<std::string>());
    }
    if (py::isinstance<py::int_>(level) && !py::isinstance<py::bool_>(level)) {
        const auto severity = level.cast<long long>();
        if (severity >= 0 && severity <= 1000) return static_cast<logging::Level>(severity);
    }
    throw py::value_error("a log level is a level name or a severity number from 0 to 1000");
}

}  // namespace

void bind_logging(py::module_& m) {
    auto bound =
        py::class_<logging::BoundLogger>(m, "BoundLogger", "A logger of the facility with a channel mark bound to it.");
    bound
        .def(
            "log",
            [](const logging::BoundLogger& l, const py::handle& level, const py::handle& text) {
                l.log(level_of(level), py::str(text).cast<std::string>());
            },
            py::arg("level"), py::arg("message"))
        .def_property_readonly("name", &logging::BoundLogger::name);
    for (const auto& [method, level] :
         std::initializer_list<std::pair<const char*, logging::Level>>{{"trace", logging::Level::TRACE},
                                                                       {"debug", logging::Level::DEBUG},
                                                                       {"info", logging::Level::INFO},
                                                                       {"success", logging::Level::SUCCESS},
                                                                       {"warning", logging::Level::WARNING},
                                                                       {"error", logging::Level::ERROR},
                                                                       {"critical", logging::Level::CRITICAL}}) {
        bound.def(
            method,
            [at = level](const logging::BoundLogger& l, const py::handle& text) {
                l.log(at, py::str(text).cast<std::string>());
            },
            py::arg("message"));
    }

    py::class_<UserLogger>(m, "UserLogger", "The user log, as the plug-in's run() is given it.")
        .def(py::init<>(), "A user log as start-up makes one: the user destination, and log_self bound.")
        .def_readonly("log_self", &UserLogger::log_self, "The facility's logger with the user channel's mark.")
        .def(
            "info", [](const UserLogger& l, const py::handle& text) { l.info(py::str(text).cast<std::string>()); },
            py::arg("message"))
        .def(
            "error", [](const UserLogger& l, const py::handle& text) { l.error(py::str(text).cast<std::string>()); },
            py::arg("message"))
        .def(
            "success",
            [](const UserLogger& l, const py::handle& text) { l.success(py::str(text).cast<std::string>()); },
            py::arg("message"))
        .def(
            "warning",
            [](const UserLogger& l, const py::handle& text) { l.warning(py::str(text).cast<std::string>()); },
            py::arg("message"));

    py::class_<Console, std::unique_ptr<Console, py::nodelete>>(m, "Console", "The program's console.")
        .def_static("instance", &Console::instance, py::return_value_policy::reference)
        .def(
            "prompt", [](Console& c, const std::string& text) { return c.prompt(text); }, py::arg("text") = "")
        .def(
            "prompt_secret", [](Console& c, const std::string& text) { return c.prompt_secret(text); },
            py::arg("text") = "")
        .def(
            "print",
            [](Console& c, const py::handle& message) {
                c.print(py::str(message).cast<std::string>());
                flush_stdout();
            },
            py::arg("message") = "")
        .def("clear", [](Console& c) {
            c.clear();
            flush_stdout();
        });
    m.def(
        "printable", [](const std::string& t) { return printable(t); }, py::arg("text"));
    m.def(
        "printable_inline", [](const std::string& t) { return printable_inline(t); }, py::arg("text"));
    m.def(
        "display_width", [](const std::string& t) { return display_width(t); }, py::arg("text"));
    m.def(
        "pad_to", [](const std::string& t, std::size_t columns) { return pad_to(t, columns); }, py::arg("text"),
        py::arg("columns"));
}

}  // namespace coursekit::python
