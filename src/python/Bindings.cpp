#include "Bindings.h"

#include <coursekit/classis/Course.h>
#include <coursekit/classis/SelfException.h>
#include <coursekit/classis/UserLogger.h>
#include <coursekit/config.h>
#include <coursekit/console.h>
#include <coursekit/html.h>
#include <coursekit/plugin.h>
#include <coursekit/report.h>
#include <coursekit/utils.h>

#include <pybind11/embed.h>
#include <pybind11/operators.h>
#include <pybind11/stl.h>

#include <cstdio>
#include <iostream>

namespace coursekit::python {

void flush_stdout() {
    std::cout.flush();
    std::fflush(stdout);
}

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

std::string text_of(const py::handle& value, const char* what) {
    if (!py::isinstance<py::str>(value) && !py::isinstance<py::bytes>(value))
        throw py::type_error(std::string(what) + " must be a str, not " +
                             py::str(value.get_type().attr("__name__")).cast<std::string>());
    return value.cast<std::string>();
}

// Pairs from a mapping (its items) or from an iterable of two-item sequences.
template <typename Add>
void each_pair(const py::handle& source, const char* what, Add add) {
    const py::object items =
        py::hasattr(source, "items") ? source.attr("items")() : py::reinterpret_borrow<py::object>(source);
    for (const py::handle pair : items) {
        const auto seq = py::reinterpret_borrow<py::sequence>(pair);
        if (!py::isinstance<py::sequence>(pair) || py::len(seq) != 2)
            throw py::type_error(std::string(what) + " must map texts to texts");
        add(text_of(seq[0], what), text_of(seq[1], what));
    }
}

std::optional<Headers> headers_from(const py::handle& source) {
    if (source.is_none()) return std::nullopt;
    Headers headers;
    each_pair(source, "headers", [&](std::string name, std::string value) { headers.set(name, std::move(value)); });
    return headers;
}

py::dict headers_to(const Headers& headers) {
    py::dict out;
    for (const auto& [name, value] : headers.entries()) out[py::str(name)] = py::str(value);
    return out;
}

Body body_from(const py::handle& source) {
    if (source.is_none()) return std::string();
    if (py::isinstance<py::str>(source) || py::isinstance<py::bytes>(source)) return source.cast<std::string>();
    FormData form;
    each_pair(source, "data",
              [&](std::string name, std::string value) { form.emplace_back(std::move(name), std::move(value)); });
    return form;
}

py::object json_to_py(const nlohmann::json& value) {
    switch (value.type()) {
        case nlohmann::json::value_t::null:
        case nlohmann::json::value_t::discarded: return py::none();
        case nlohmann::json::value_t::boolean: return py::bool_(value.get<bool>());
        case nlohmann::json::value_t::number_integer: return py::int_(value.get<long long>());
        case nlohmann::json::value_t::number_unsigned: return py::int_(value.get<unsigned long long>());
        case nlohmann::json::value_t::number_float: return py::float_(value.get<double>());
        case nlohmann::json::value_t::string: return py::str(value.get_ref<const std::string&>());
        case nlohmann::json::value_t::binary:
            return py::bytes(std::string(value.get_binary().begin(), value.get_binary().end()));
        case nlohmann::json::value_t::array: {
            py::list out;
            for (const auto& item : value) out.append(json_to_py(item));
            return out;
        }
        case nlohmann::json::value_t::object: {
            py::dict out;
            for (const auto& [key, item] : value.items()) out[py::str(key)] = json_to_py(item);
            return out;
        }
    }
    return py::none();
}

// The tree as plain read-only values: mappings for maps, tuples for lists. A scalar keeps its
// YAML type; a number whose text Python does not read as one stays a text.
class ConfigView {
public:
    py::object operator()(const ConfigNode& node) const {
        using Kind = ConfigNode::Kind;
        switch (node.kind()) {
            case Kind::Null: return py::none();
            case Kind::Bool: return py::bool_(node.as_bool());
            case Kind::Int: try { return int_(node.scalar(), 0);
                } catch (const py::error_already_set&) {
                    return py::str(node.scalar());
                }
            case Kind::Float: return py::float_(node.as_double());
            case Kind::Text: return py::str(node.scalar());
            case Kind::List: {
                py::list items;
                for (const auto& item : node.items()) items.append((*this)(item));
                return py::tuple(items);
            }
            case Kind::Map: {
                py::dict entries;
                for (const auto& [key, value] : node.entries()) entries[py::str(key)] = (*this)(value);
                return read_only(entries);
            }
        }
        return py::none();
    }

private:
    py::object int_ = py::module_::import("builtins").attr("int");
    py::object read_only = py::module_::import("types").attr("MappingProxyType");
};

QueryResult query_from(const py::handle& element) {
    if (py::isinstance<HtmlDocument>(element)) return QueryResult(element.cast<const HtmlDocument&>());
    if (py::isinstance<Node>(element)) return QueryResult(element.cast<Node>());
    if (py::isinstance<py::bool_>(element))
        throw py::type_error("element must be an HtmlDocument, a Node, a str or an int");
    if (py::isinstance<py::int_>(element)) return QueryResult(element.cast<long long>());
    if (py::isinstance<py::str>(element)) return QueryResult(element.cast<std::string>());
    throw py::type_error("element must be an HtmlDocument, a Node, a str or an int");
}

py::object query_to(const QueryResult& result) {
    if (result.is_node()) return py::cast(result.node());
    if (result.is_number()) return py::int_(result.number());
    return py::str(result.text());
}

std::shared_ptr<Course> course_of(const py::handle& item) {
    if (!py::isinstance<Course>(item))
        throw py::type_error("course_list may hold only Course objects, not " +
                             py::str(item.get_type().attr("__name__")).cast<std::string>());
    return item.cast<std::shared_ptr<Course>>();
}

void raise_request_exception(const RequestException& e) {
    py::object exc = py::reinterpret_steal<py::object>(PyObject_CallFunction(types.request, "s", e.what()));
    if (!exc) return;  // the call has set its own error
    exc.attr("html") = py::cast(e.html);
    exc.attr("method") = e.method;
    exc.attr("text") = py::str(e.text);
    PyErr_SetObject(types.request, exc.ptr());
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
        PyErr_SetString(types.login, e.what());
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

void add_exceptions(py::module_& m) {
    types.error = new_exception(m, "Error", PyExc_Exception, "Every error of the toolkit.");
    types.login = new_exception(m, "LoginException", types.error, "A sign-in that the platform refused.");
    types.request =
        new_exception(m, "RequestException", types.error, "A request answered with a status other than 200.");
    types.xpath = new_exception(m, "XPathError", types.error,
                                "An XPath expression that is not valid, or a page that cannot be parsed.");
    types.config =
        new_exception(m, "ConfigError", types.error, "A settings file that cannot be read or has a wrong value.");
    types.input_ended = new_exception(m, "InputEnded", PyExc_BaseException,
                                      "Console input has ended; the program ends when it leaves run().");
    py::register_exception_translator(translate);
}

void add_pages(py::module_& m) {
    py::class_<Node>(m, "Node", "A node of a parsed page.")
        .def("text", &Node::text, "The text of the node and its descendants.");
    py::class_<HtmlDocument>(m, "HtmlDocument", "A parsed HTML page.")
        .def_static(
            "parse", [](const std::string& html) { return HtmlDocument::parse(html); }, py::arg("html"))
        .def("root", &HtmlDocument::root);
    m.def(
        "xpath_first",
        [](const py::handle& element, const std::string& path) {
            return query_to(xpath_first(query_from(element), path));
        },
        py::arg("element"), py::arg("path"),
        "One XPath question, one answer: a Node, a str ('' for no single match) or an int given as element.");
    m.def(
        "xpath_all",
        [](const py::handle& element, const std::string& path) { return xpath_all(query_from(element), path); },
        py::arg("element"), py::arg("path"));
}

void add_requests(py::module_& m) {
    py::class_<Cookie>(m, "Cookie")
        .def_readonly("name", &Cookie::name)
        .def_readonly("value", &Cookie::value)
        .def("__repr__",
             [](const Cookie& c) { return "Cookie(name=" + py::repr(py::str(c.name)).cast<std::string>() + ")"; });
    py::class_<Response>(m, "Response", "A whole answer of the platform.")
        .def_readonly("status_code", &Response::status_code)
        .def_readonly("url", &Response::url)
        .def_property_readonly("headers", [](const Response& r) { return headers_to(r.headers); })
        .def_readonly("cookies", &Response::cookies)
        .def_readonly("text", &Response::text)
        .def("__repr__", [](const Response& r) {
            return "<Response " + std::to_string(r.status_code) + " " + py::repr(py::str(r.url)).cast<std::string>() +
                   ">";
        });

    m.def(
        "doGet",
        [](const std::string& url, const py::handle& headers, bool ifFullBack) -> py::object {
            const auto set = headers_from(headers);
            if (ifFullBack) return py::cast(doGet(url, set, coursekit::ifFullBack));
            return py::cast(doGet(url, set));
        },
        py::arg("url"), py::arg("headers") = py::none(), py::arg("ifFullBack") = false,
        "GET through the shared session: the body, or the whole Response with ifFullBack; None on failure.");
    m.def(
        "doPost",
        [](const std::string& url, const py::handle& headers, const py::handle& data, bool ifFullBack) -> py::object {
            const auto set = headers_from(headers);
            const Body body = body_from(data);
            if (ifFullBack) return py::cast(doPost(url, set, body, coursekit::ifFullBack));
            return py::cast(doPost(url, set, body));
        },
        py::arg("url"), py::arg("headers") = py::none(), py::arg("data") = py::none(), py::arg("ifFullBack") = false,
        "POST through the shared session; data is a str, bytes, or form fields (a mapping or pairs).");
    m.def(
        "direct_url",
        [](const std::string& old_url, const py::handle& headers, bool ifLoop) {
            return direct_url(old_url, headers_from(headers).value_or(Headers{}), ifLoop);
        },
        py::arg("old_url"), py::arg("headers") = py::none(), py::arg("ifLoop") = false,
        "Where a link finally leads; '' on failure.");
    m.def(
        "encrypt_des", [](const std::string& msg, const std::string& key) { return encrypt_des(msg, key); },
        py::arg("msg"), py::arg("key"));
}

void add_course(py::module_& m) {
    py::class_<ChapterItem>(m, "ChapterItem")
        .def(py::init<>())
        .def_readwrite("name", &ChapterItem::name)
        .def_readwrite("depth", &ChapterItem::depth)
        .def_readwrite("knowledge_id", &ChapterItem::knowledge_id)
        .def_readwrite("job_count", &ChapterItem::job_count)
        .def_readwrite("available", &ChapterItem::available)
        .def(py::self == py::self)
        .def("__repr__", [](const ChapterItem& i) {
            return "<ChapterItem " + py::repr(py::str(i.name)).cast<std::string>() + ">";
        });
    py::class_<ChapterUnit>(m, "ChapterUnit")
        .def(py::init<>())
        .def_readwrite("catalog_name", &ChapterUnit::catalog_name)
        .def_readwrite("child_chapter", &ChapterUnit::child_chapter)
        .def(py::self == py::self)
        .def("__repr__", [](const ChapterUnit& u) {
            return "<ChapterUnit " + py::repr(py::str(u.catalog_name)).cast<std::string>() + ">";
        });

    py::class_<Course, std::shared_ptr<Course>>(m, "Course", "One course of the account.")
        .def(py::init([](std::string course_id, std::string class_id, std::string url, std::string course_name,
                         std::string course_author, std::string cpi, const py::handle& headers, bool ifOpen) {
                 return std::make_shared<Course>(std::move(course_id), std::move(class_id), std::move(url),
                                                 std::move(course_name), std::move(course_author), std::move(cpi),
                                                 headers_from(headers).value_or(Headers{}), ifOpen);
             }),
             py::arg("course_id"), py::arg("class_id"), py::arg("url"), py::arg("course_name"),
             py::arg("course_author"), py::arg("cpi") = "", py::arg("headers") = py::none(), py::arg("ifOpen") = true)
        .def("get_chapter", &Course::get_chapter)
        .def("read_chapter_page", &Course::read_chapter_page, py::arg("page"))
        .def("get_url_log", &Course::get_url_log)
        .def("get_count_log", [](Course& c) { return json_to_py(c.get_count_log()); })
        .def("get_time_log", &Course::get_time_log)
        .def("get_progress_data", [](Course& c) { return json_to_py(c.get_progress_data()); })
        .def("jobEnc", [](Course& c) { return c.jobEnc(); })
        .def("str", &Course::str)
        .def("__str__", &Course::str)
        .def("__repr__",
             [](const Course& c) { return "<Course " + py::repr(py::str(c.course_name)).cast<std::string>() + ">"; })
        .def_readwrite("course_id", &Course::course_id)
        .def_readwrite("class_id", &Course::class_id)
        .def_readwrite("url", &Course::url)
        .def_readwrite("course_name", &Course::course_name)
        .def_readwrite("course_author", &Course::course_author)
        .def_readwrite("cpi", &Course::cpi)
        .def_readwrite("chapter_list", &Course::chapter_list)
        .def_readwrite("mission_all", &Course::mission_all)
        .def_readwrite("mission_fn", &Course::mission_fn)
        .def_readwrite("child_chapter_list", &Course::child_chapter_list)
        .def_readwrite("url_log", &Course::url_log)
        .def_property(
            "headers", [](const Course& c) { return headers_to(c.headers); },
            [](Course& c, const py::handle& h) { c.headers = headers_from(h).value_or(Headers{}); })
        .def_readwrite("ifOpen", &Course::ifOpen);
}

void add_user(py::module_& m) {
    py::class_<PyUser, std::shared_ptr<PyUser>>(m, "User", "The signed-in account.")
        .def(py::init([](const std::string& username, const std::string& password, const std::string& cookieStr) {
                 return std::make_shared<PyUser>(std::make_unique<User>(username, password, cookieStr));
             }),
             py::arg("username") = "", py::arg("password") = "", py::arg("cookieStr") = "")
        .def("checkLogin", [](PyUser& u) { return u.user().checkLogin(); })
        .def("getCourse", &PyUser::get_course)
        .def("str", [](PyUser& u) { return u.user().str(); })
        .def("__str__", [](PyUser& u) { return u.user().str(); })
        .def_property("course_list", &PyUser::course_list, &PyUser::set_course_list)
        .def_property(
            "headers", [](PyUser& u) { return headers_to(u.user().headers); },
            [](PyUser& u, const py::handle& h) { u.user().headers = headers_from(h).value_or(Headers{}); })
        .def_property(
            "username", [](PyUser& u) { return u.user().username; },
            [](PyUser& u, std::string v) { u.user().username = std::move(v); })
        .def_property(
            "name", [](PyUser& u) { return u.user().name; },
            [](PyUser& u, std::string v) { u.user().name = std::move(v); })
        .def_property(
            "uid", [](PyUser& u) { return u.user().uid; },
            [](PyUser& u, std::optional<std::string> v) { u.user().uid = std::move(v); })
        .def_property(
            "cookieStr", [](PyUser& u) { return u.user().cookieStr; },
            [](PyUser& u, std::string v) { u.user().cookieStr = std::move(v); })
        .def_property_readonly_static("cookie_user_agent", [](const py::handle&) { return User::cookie_user_agent; });
}

void add_console_and_log(py::module_& m) {
    py::class_<UserLogger>(m, "UserLogger", "The user log, as the plug-in's run() is given it.")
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

struct ConfigStore {};

void add_config(py::module_& m) {
    py::class_<ConfigStore>(m, "GloConfig", "The settings of config.yml, as read-only mappings.")
        .def_property_readonly_static("data", [](const py::handle&) { return ConfigView()(GloConfig::data); })
        .def_property_readonly_static("file_name", [](const py::handle&) { return GloConfig::file_name; });
}

}  // namespace

PyUser::PyUser(User& live) : live_(&live) { mirror_courses(); }
PyUser::PyUser(std::unique_ptr<User> own) : own_(std::move(own)) { mirror_courses(); }

void PyUser::mirror_courses() {
    py::list courses;
    for (const auto& c : user().course_list) courses.append(std::make_shared<Course>(c));
    course_list_ = std::move(courses);
}

void PyUser::set_course_list(py::list courses) {
    for (const py::handle item : courses) course_of(item);
    course_list_ = std::move(courses);
    if (!live_) write_back();
}

void PyUser::get_course() {
    user().getCourse();
    mirror_courses();
}

void PyUser::write_back() {
    std::vector<Course> courses;
    courses.reserve(py::len(course_list_));
    for (const py::handle item : course_list_) courses.push_back(*course_of(item));
    user().course_list = std::move(courses);
}

void PyUser::finish_run() {
    if (!live_) return;
    User& live = *live_;
    live_ = nullptr;
    own_ = std::make_unique<User>(live);  // what the object says from now on, whatever becomes of the account
    write_back();
    live.course_list = own_->course_list;
}

bool is_input_ended(const py::error_already_set& e) { return types.input_ended && e.matches(types.input_ended); }

std::string describe(const py::error_already_set& e) {
    try {
        const py::object lines =
            py::module_::import("traceback").attr("format_exception")(e.type(), e.value(), e.trace());
        return py::str("").attr("join")(lines).cast<std::string>();
    } catch (const py::error_already_set&) {
        return e.what();
    }
}

}  // namespace coursekit::python

PYBIND11_EMBEDDED_MODULE(coursekit, m) {
    using namespace coursekit::python;
    m.doc() = "The toolkit of coursekit for Python plug-ins.";
    m.attr("PLUGIN_ABI") = coursekit::PLUGIN_ABI;
    add_exceptions(m);
    add_pages(m);
    add_requests(m);
    add_course(m);
    add_user(m);
    add_console_and_log(m);
    add_config(m);
    m.def(
        "report_format", [] { return coursekit::report_format() == coursekit::ReportFormat::json ? "json" : "text"; },
        "\"json\" under coursekit run --json (one JSON document on standard output), else \"text\".");
    m.def("plugin_arguments", &coursekit::plugin_arguments,
          "The arguments after ENTRY of coursekit run; empty in the menu.");
}
