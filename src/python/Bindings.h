// What the rooms of the `coursekit` module share: the account object plug-ins are given, the
// converters more than one room uses, and each room's bind function.
#pragma once

#include <coursekit/classis/Course.h>
#include <coursekit/classis/User.h>
#include <coursekit/headers.h>

#include <pybind11/pybind11.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace coursekit::python {

namespace py = pybind11;

// The account as Python sees it. During a run it stands for the menu's current user, and its
// course_list is a list of Course objects of Python's own, so that a course a plug-in holds
// stays valid whatever happens to the account; the list is written back when the run ends,
// and the object then keeps a copy of its own, so that one kept past its run is still safe.
class PyUser {
public:
    explicit PyUser(User& live);
    explicit PyUser(std::unique_ptr<User> own);

    User& user() { return live_ ? *live_ : *own_; }
    py::list& course_list() { return course_list_; }
    void set_course_list(py::list courses);
    // Replaces the account's courses with the course list page's, and the list with them.
    void get_course();

    // Writes course_list back into the account and lets go of it.
    void finish_run();

private:
    void mirror_courses();
    void write_back();

    User* live_ = nullptr;
    std::unique_ptr<User> own_;
    py::list course_list_;
};

// Python's text of the exception in flight (type, message, traceback), and the exception
// cleared. For the developer log.
std::string describe(const py::error_already_set& e);

// What C++ and Python write to standard output must come out in the order written: Python's own
// streams are unbuffered here, so the C++ side is flushed before Python writes again.
void flush_stdout();

// True when `e` is the module's InputEnded: console input ended inside a prompt.
bool is_input_ended(const py::error_already_set& e);

// A str or bytes as text; any other value is a TypeError that names `what`.
std::string text_of(const py::handle& value, const char* what);
// A header set from a mapping or pairs of texts; None is no set.
std::optional<Headers> headers_from(const py::handle& source);
py::dict headers_to(const Headers& headers);

// The chapter records as the module's ChapterItem and ChapterUnit, and back.
py::list items_to_py(const std::vector<ChapterItem>& items);
std::vector<ChapterItem> items_from(const py::handle& list);
py::list units_to_py(const std::vector<ChapterUnit>& units);
std::vector<ChapterUnit> units_from(const py::handle& list);

// The rooms of the module, in the order Module.cpp binds them.
void bind_errors(py::module_& m);     // Errors.cpp: the exception types and their translation
void bind_pages(py::module_& m);      // Pages.cpp: HtmlDocument, Node, xpath_first, xpath_all
void bind_records(py::module_& m);    // Records.cpp: Cookie, Response, ChapterItem, ChapterUnit
void bind_requests(py::module_& m);   // Requests.cpp: doGet, doPost, direct_url, encrypt_des
void bind_account(py::module_& m);    // Account.cpp: Course, User, SharedHeaders
void bind_logging(py::module_& m);    // Logging.cpp: BoundLogger, UserLogger, Console, text helpers
void bind_config(py::module_& m);     // Configuration.cpp: GloConfig and the live views of its tree
void bind_reporting(py::module_& m);  // Reporting.cpp: report_format, report_json, plugin_arguments

}  // namespace coursekit::python
