// The `coursekit` module that Python plug-ins import, and the account object they are given.
#pragma once

#include <coursekit/classis/User.h>

#include <pybind11/pybind11.h>

#include <memory>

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

}  // namespace coursekit::python
