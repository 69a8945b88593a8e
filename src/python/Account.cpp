// The account and its courses: User, Course, and the SharedHeaders view of their header sets.
#include "Bindings.h"
#include "ModulePython.h"

#include <coursekit/classis/Course.h>
#include <coursekit/classis/User.h>

#include <pybind11/embed.h>
#include <pybind11/stl.h>

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace coursekit::python {

namespace {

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

// The C++ side of the module's SharedHeaders view: one header set held by reference.
struct HeaderStore {
    std::shared_ptr<Headers> set;
};

py::object shared_headers_view(const SharedHeaders& headers) {
    return py::module_::import("coursekit").attr("SharedHeaders").attr("_holding")(HeaderStore{headers.shared()});
}

// A view given where a header set is set holds that set (as a dict assigned in Python would be
// the same dict); anything else is read into a set of its own.
SharedHeaders shared_headers_from(const py::handle& value) {
    const py::object view_type = py::module_::import("coursekit").attr("SharedHeaders");
    if (py::isinstance(value, view_type)) {
        const auto& store = value.attr("_store").cast<const HeaderStore&>();
        return SharedHeaders::holding(store.set);
    }
    return SharedHeaders(headers_from(value).value_or(Headers{}));
}

std::shared_ptr<Course> course_of(const py::handle& item) {
    if (!py::isinstance<Course>(item))
        throw py::type_error("course_list may hold only Course objects, not " +
                             py::str(item.get_type().attr("__name__")).cast<std::string>());
    return item.cast<std::shared_ptr<Course>>();
}

}  // namespace

void bind_account(py::module_& m) {
    py::class_<HeaderStore>(m, "_HeaderStore")
        .def(py::init([] { return HeaderStore{std::make_shared<Headers>()}; }))
        .def("get", [](const HeaderStore& h, const std::string& name) { return h.set->get(name); })
        .def("set",
             [](HeaderStore& h, const py::handle& name, const py::handle& value) {
                 h.set->set(text_of(name, "a header name"), text_of(value, "a header value"));
             })
        .def("erase",
             [](HeaderStore& h, const std::string& name) {
                 if (!h.set->contains(name)) return false;
                 h.set->erase(name);
                 return true;
             })
        .def("names",
             [](const HeaderStore& h) {
                 py::list names;
                 for (const auto& entry : h.set->entries()) names.append(py::str(entry.first));
                 return names;
             })
        .def("__len__", [](const HeaderStore& h) { return h.set->size(); })
        .def("same", [](const HeaderStore& a, const HeaderStore& b) { return a.set == b.set; });

    py::class_<Course, std::shared_ptr<Course>>(m, "Course", "One course of the account.")
        .def(py::init([](std::string course_id, std::string class_id, std::string url, std::string course_name,
                         std::string course_author, std::string cpi, const py::handle& headers, bool ifOpen) {
                 return std::make_shared<Course>(std::move(course_id), std::move(class_id), std::move(url),
                                                 std::move(course_name), std::move(course_author), std::move(cpi),
                                                 shared_headers_from(headers), ifOpen);
             }),
             py::arg("course_id"), py::arg("class_id"), py::arg("url"), py::arg("course_name"),
             py::arg("course_author"), py::arg("cpi") = "", py::arg("headers") = py::none(), py::arg("ifOpen") = true)
        .def("get_chapter", &Course::get_chapter)
        .def("read_chapter_page", &Course::read_chapter_page, py::arg("page"))
        .def("get_url_log", &Course::get_url_log)
        .def("get_count_log", [](Course& c) { return json_to_py(c.get_count_log()); })
        .def("get_time_log", &Course::get_time_log)
        .def("get_progress_data", [](Course& c) { return json_to_py(c.get_progress_data()); })
        .def_property_readonly(
            "jobEnc", [](Course& c) { return c.jobEnc(); }, "The statistics pages' token, fetched once.")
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
        .def_property(
            "chapter_list", [](const Course& c) { return units_to_py(c.chapter_list); },
            [](Course& c, const py::handle& units) { c.chapter_list = units_from(units); })
        .def_readwrite("mission_all", &Course::mission_all)
        .def_readwrite("mission_fn", &Course::mission_fn)
        .def_property(
            "child_chapter_list", [](const Course& c) { return items_to_py(c.child_chapter_list); },
            [](Course& c, const py::handle& items) { c.child_chapter_list = items_from(items); })
        .def_readwrite("url_log", &Course::url_log)
        .def_property(
            "headers", [](const Course& c) { return shared_headers_view(c.headers); },
            [](Course& c, const py::handle& h) { c.headers = shared_headers_from(h); })
        .def_readwrite("ifOpen", &Course::ifOpen);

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
            "headers", [](PyUser& u) { return shared_headers_view(u.user().headers); },
            [](PyUser& u, const py::handle& h) { u.user().headers = shared_headers_from(h); })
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
    py::exec(code::shared_headers, m.attr("__dict__"));
}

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
    try {
        user().getCourse();
    } catch (...) {
        mirror_courses();  // a failure keeps the items read before it, in the account and here
        throw;
    }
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

}  // namespace coursekit::python
