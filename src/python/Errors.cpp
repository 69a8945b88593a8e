// The module's exception types, and the toolkit's C++ errors raised as them.
#include "Bindings.h"
#include "ModulePython.h"

#include <coursekit/classis/SelfException.h>
#include <coursekit/config.h>
#include <coursekit/console.h>
#include <coursekit/html.h>

#include <pybind11/embed.h>
#include <pybind11/stl.h>

#include <exception>
#include <new>
#include <string>

namespace coursekit::python {

namespace {

// The module's exception types; the module lives as long as the interpreter.
struct ExceptionTypes {
    PyObject* error = nullptr;
    PyObject* login = nullptr;
    PyObject* request = nullptr;
    PyObject* xpath = nullptr;
    PyObject* config = nullptr;
    PyObject* input_ended = nullptr;
} types;

PyObject* new_exception(py::module_& m, const char* name, PyObject* base, const char* doc) {
    const std::string qualified = std::string("coursekit.") + name;
    PyObject* type = PyErr_NewExceptionWithDoc(qualified.c_str(), doc, base, nullptr);
    if (!type) throw py::error_already_set();
    m.add_object(name, py::handle(type));  // the module takes a reference of its own
    return type;
}

void raise_request_exception(const RequestException& e) {
    try {
        const py::object exc = py::reinterpret_borrow<py::object>(types.request)(py::cast(e.html), e.method);
        PyErr_SetObject(types.request, exc.ptr());
    } catch (py::error_already_set& failed) {
        failed.restore();  // the construction's own error, raised in its place
    }
}

// The toolkit's errors as Python's: one family under coursekit.Error. The end of console input
// is no error but a way out, so it derives from BaseException, as KeyboardInterrupt does, and
// `except Exception` in a plug-in does not stop it.
void translate(std::exception_ptr error) {
    try {
        if (error) std::rethrow_exception(error);
    } catch (const InputClosed&) {
        PyErr_SetNone(types.input_ended);
    } catch (const py::builtin_exception&) {
        throw;  // pybind11's own, as TypeError, ValueError and so on
    } catch (const std::bad_alloc&) {
        throw;
    } catch (const LoginException& e) {
        const py::object exc = py::reinterpret_borrow<py::object>(types.login)(e.msg);
        PyErr_SetObject(types.login, exc.ptr());
    } catch (const RequestException& e) {
        raise_request_exception(e);
    } catch (const XPathError& e) {
        PyErr_SetString(types.xpath, e.what());
    } catch (const ConfigError& e) {
        PyErr_SetString(types.config, e.what());
    } catch (const std::exception& e) {
        PyErr_SetString(types.error, e.what());
    }
}

}  // namespace

void bind_errors(py::module_& m) {
    types.error = new_exception(m, "Error", PyExc_Exception, "Every error of the toolkit.");
    m.def(
        "_request_exception_text",
        [](const Response& html, int method) { return std::string(RequestException(html, method).what()); },
        py::arg("html"), py::arg("method"));
    types.xpath = new_exception(m, "XPathError", types.error,
                                "An XPath expression that is not valid, or a page that cannot be parsed.");
    types.config =
        new_exception(m, "ConfigError", types.error, "A settings file that cannot be read or has a wrong value.");
    types.input_ended = new_exception(m, "InputEnded", PyExc_BaseException,
                                      "Console input has ended; the program ends when it leaves run().");
    py::exec(code::login_exception, m.attr("__dict__"));
    types.login = m.attr("LoginException").ptr();  // the module holds it for the interpreter's life
    py::exec(code::request_exception, m.attr("__dict__"));
    types.request = m.attr("RequestException").ptr();
    py::register_exception_translator(translate);
}

bool is_input_ended(const py::error_already_set& e) { return types.input_ended && e.matches(types.input_ended); }

std::string describe(const py::error_already_set& e) {
    // A call that Python refused before any of its code ran (run(user) called with two
    // arguments) has no traceback: None, not a null handle that no call could take.
    const auto or_none = [](const py::object& o) { return o ? o : py::none(); };
    try {
        const py::object lines =
            py::module_::import("traceback")
                .attr("format_exception")(or_none(e.type()), or_none(e.value()), or_none(e.trace()));
        return py::str("").attr("join")(lines).cast<std::string>();
    } catch (const py::error_already_set&) {
        return e.what();
    }
}

}  // namespace coursekit::python
