// The interpreter of the run and the Python plug-ins it holds.
#include "Bindings.h"
#include "HostPython.h"

#include "main/PythonHost.h"

#include <coursekit/console.h>
#include <coursekit/log.h>

#include <pybind11/embed.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string_view>
#include <utility>

namespace coursekit::python {
namespace {

void check(PyStatus status, const char* step) {
    if (PyStatus_Exception(status))
        throw std::runtime_error(std::string("Python 解释器无法启动 (") + step +
                                 "): " + (status.err_msg ? status.err_msg : "未知原因"));
}

// The first import of Python's signal module puts its own SIGINT handler in, whatever the
// configuration says, and Ctrl-C would become a KeyboardInterrupt that a plug-in can catch. The
// module is imported now, and the disposition the program had is put back, in Python's table
// too, so that signal.getsignal tells the truth.
void keep_the_programs_interrupt() {
    struct sigaction program {};
    ::sigaction(SIGINT, nullptr, &program);
    const py::module_ signal = py::module_::import("signal");
    if (program.sa_handler == SIG_DFL || program.sa_handler == SIG_IGN)
        signal.attr("signal")(SIGINT, signal.attr(program.sa_handler == SIG_DFL ? "SIG_DFL" : "SIG_IGN"));
    ::sigaction(SIGINT, &program, nullptr);
}

// PYTHONPATH with only its absolute entries: Python would make an empty or relative one a
// folder of the working directory (":/opt/lib", the usual "$PYTHONPATH:/opt/lib" with it
// empty, puts the working folder first), and the working folder holds files from elsewhere.
std::string python_path() {
    const char* value = std::getenv("PYTHONPATH");
    if (!value) return {};
    std::string kept;
    std::string_view rest = value;
    while (true) {
        const auto colon = rest.find(':');
        const std::string_view entry = rest.substr(0, colon);
        if (entry.starts_with('/')) {
            kept += (kept.empty() ? "" : ":") + std::string(entry);
        } else {
            dev::debug("PYTHONPATH entry \"" + std::string(entry) + "\" left out: not an absolute path");
        }
        if (colon == std::string_view::npos) break;
        rest.remove_prefix(colon + 1);
    }
    return kept;
}

// While the console waits for a line, the thread that waits lets go of the interpreter lock,
// so that a plug-in's threads go on; it takes the lock again before Python code runs.
thread_local PyThreadState* waiting_thread = nullptr;

void release_while_waiting() {
    if (Py_IsInitialized() && PyGILState_Check()) waiting_thread = PyEval_SaveThread();
}

void take_back_after_waiting() {
    if (waiting_thread) PyEval_RestoreThread(std::exchange(waiting_thread, nullptr));
}

// One interpreter that leaves the process as it found it: signal handlers, the C streams'
// buffering and the locale stay the program's, sys.argv is the program's arguments, and
// nothing but the standard paths, the user's site-packages and PYTHONPATH is importable (not
// the working folder, which holds files from elsewhere).
void start_interpreter(const std::vector<std::string>& argv) {
    PyPreConfig pre;
    PyPreConfig_InitPythonConfig(&pre);
    pre.utf8_mode = 1;         // texts are UTF-8 whatever the locale says
    pre.configure_locale = 0;  // and the program's locale is left alone
    check(Py_PreInitialize(&pre), "preinitialize");

    PyConfig config;
    PyConfig_InitPythonConfig(&config);
    config.parse_argv = 0;
    config.install_signal_handlers = 0;  // Ctrl-C ends the program at once, as everywhere else
    config.configure_c_stdio = 0;
    config.buffered_stdio = 0;  // print() and the console's output come out in the order written
    config.safe_path = 1;
    config.pathconfig_warnings = 0;
    config.write_bytecode = 0;  // no __pycache__ written beside anybody's sources
    check(PyConfig_SetBytesString(&config, &config.pythonpath_env, python_path().c_str()), "PYTHONPATH");
    std::vector<const char*> args;
    for (const auto& a : argv) args.push_back(a.c_str());
    py::initialize_interpreter(&config, static_cast<int>(args.size()), args.data(), false);
    keep_the_programs_interrupt();
    py::exec(console_input, py::dict());
}

// "ValueError: boom", the last line of Python's own account of the exception.
std::string exception_line(const py::error_already_set& e) {
    const py::list lines = py::module_::import("traceback").attr("format_exception_only")(e.type(), e.value());
    return py::str(lines[py::len(lines) - 1]).attr("strip")().cast<std::string>();
}

std::string syntax_error_text(const py::error_already_set& e) {
    const py::object value = e.value();
    const auto attr = [&](const char* name) {
        return py::str(py::getattr(value, name, py::str("?"))).cast<std::string>();
    };
    return attr("filename") + " 第 " + attr("lineno") + " 行有语法错误: " + attr("msg");
}

// Where in the file a failure at load happened: the innermost frame.
std::string failure_at_load(const py::error_already_set& e, const std::string& file) {
    std::string where = file;
    try {
        const py::list frames = py::module_::import("traceback").attr("extract_tb")(e.trace());
        if (py::len(frames) > 0) {
            const py::object last = frames[py::len(frames) - 1];
            where = py::str(last.attr("filename")).cast<std::string>() + " 第 " +
                    py::str(last.attr("lineno")).cast<std::string>() + " 行";
        }
    } catch (const std::exception&) {}  // the file alone, then
    return "运行时出错 (" + where + "): " + exception_line(e);
}

class PythonPlugin final : public front::FunctionPlugin {
public:
    PythonPlugin(std::string entry, py::module_ module) : entry_(std::move(entry)), module_(std::move(module)) {}
    ~PythonPlugin() override {
        if (!Py_IsInitialized()) module_.release();  // nothing left to give it back to
    }

    // Read at load, but the module may have dropped it since.
    std::string disName() const override {
        if (auto name = text("disName")) return *name;
        throw std::runtime_error("功能 " + entry_ + " 不再有名称 (disName)");
    }
    std::optional<std::string> author() const override { return text("author"); }
    std::optional<std::string> description() const override { return text("description"); }
    bool has_run() const override { return !py::getattr(module_, "run", py::none()).is_none(); }

    // `needs = {"read": ["~/资料"], "write": ["~/导出"]}`: what it asks for, shown to the user.
    front::PluginNeeds needs() const override {
        const py::object value = py::getattr(module_, "needs", py::none());
        if (value.is_none()) return {};
        if (!py::isinstance<py::dict>(value))
            throw std::runtime_error("功能 " + entry_ + " 的 needs 应为 dict，如 {\"read\": [\"~/资料\"]}");
        const py::dict asked = value;
        front::PluginNeeds needs;
        const auto list = [&](const char* key, std::vector<std::string>& into) {
            if (!asked.contains(key)) return;
            for (const py::handle item : asked[key]) into.push_back(py::str(item).cast<std::string>());
        };
        list("read", needs.read);
        list("write", needs.write);
        return needs;
    }

    void run(User& user, UserLogger& log) override {
        flush_stdout();
        auto account = std::make_shared<PyUser>(user);
        try {
            module_.attr("run")(account, py::cast(log, py::return_value_policy::reference));
        } catch (py::error_already_set& e) {
            finish(*account);
            if (is_input_ended(e)) throw InputClosed{};
            throw std::runtime_error("功能 " + entry_ + " 出错:\n" + describe(e));
        }
        flush_stdout();
        account->finish_run();
    }

    // A name's text; nullopt when the module has none (or None). Anything but a str is a fault.
    std::optional<std::string> text(const char* name) const {
        const py::object value = py::getattr(module_, name, py::none());
        if (value.is_none()) return std::nullopt;
        if (!py::isinstance<py::str>(value))
            throw std::runtime_error("功能 " + entry_ + " 的 " + name + " 是 " +
                                     py::str(value.get_type().attr("__name__")).cast<std::string>() + "，应为 str");
        return value.cast<std::string>();
    }

private:
    // The courses go back to the account even when run failed: what a plug-in changed stays
    // changed. If they cannot, the failure of run is the one to report.
    static void finish(PyUser& account) {
        flush_stdout();
        try {
            account.finish_run();
        } catch (const std::exception& e) {
            dev::error(std::string("The course list was not written back: ") + e.what());
        }
    }

    std::string entry_;
    py::module_ module_;
};

class Host final : public front::PythonHost {
public:
    explicit Host(const std::vector<std::string>& argv) {
        start_interpreter(argv);
        machinery_ = py::dict();
        py::exec(import_machinery, machinery_);
        Console::instance().set_wait_hooks({release_while_waiting, take_back_after_waiting});
    }

    std::unique_ptr<front::FunctionPlugin> load(const front::PythonSource& source) override {
        const std::string name = "functions." + source.entry;
        const py::module_ sys = py::module_::import("sys");
        const py::str file(source.file.string());
        auto module = py::reinterpret_borrow<py::module_>(py::module_::import("types").attr("ModuleType")(name));
        module.attr("__file__") = file;
        // A folder is a package of its own, for its own modules (and `from . import`), which
        // are found in that folder alone.
        if (!source.folder.empty()) {
            module.attr("__path__") = py::list();
            module.attr("__package__") = py::str(name);
            module.attr("__builtins__") =
                machinery_["plugin_modules"].attr("register")(py::str(name), py::str(source.folder.string()));
        }
        // Registered, as an imported module is, for the libraries that look a class's module up.
        sys.attr("modules")[py::str(name)] = module;
        try {
            const py::object code =
                py::module_::import("builtins").attr("compile")(py::bytes(source.code), file, "exec", 0, true);
            py::module_::import("builtins").attr("exec")(code, module.attr("__dict__"));
            auto plugin = std::make_unique<PythonPlugin>(source.entry, module);
            if (!plugin->text("disName")) throw std::runtime_error("插件没有名称 (disName)");
            return plugin;
        } catch (py::error_already_set& e) {
            forget(name);
            if (is_input_ended(e)) throw InputClosed{};
            if (e.matches(PyExc_SyntaxError)) throw std::runtime_error(syntax_error_text(e));
            const std::string account = failure_at_load(e, source.file.string());
            dev::error("Loading " + source.file.string() + " failed:\n" + describe(e));
            throw std::runtime_error(account);
        } catch (...) {
            forget(name);
            throw;
        }
    }

    std::vector<std::filesystem::path> import_folders() override {
        std::vector<std::filesystem::path> folders;
        const auto add = [&](const py::handle& value) {
            if (!py::isinstance<py::str>(value)) return;
            std::filesystem::path folder = value.cast<std::string>();
            // Never the whole tree: a root prefix would open every file.
            if (folder.is_absolute() && folder != folder.root_path()) folders.push_back(std::move(folder));
        };
        const py::module_ sys = py::module_::import("sys");
        for (const py::handle entry : sys.attr("path")) add(entry);
        for (const char* name : {"prefix", "base_prefix", "exec_prefix", "base_exec_prefix"}) add(sys.attr(name));
        try {
            add(py::module_::import("site").attr("getusersitepackages")());
        } catch (const py::error_already_set& e) {
            dev::debug(std::string("No user site-packages: ") + e.what());
        }
        return folders;
    }

    void shutdown() override {
        flush_stdout();
        Console::instance().set_wait_hooks({});
        if (!Py_IsInitialized()) return;
        // A plug-in's thread that never ends must not keep the program from ending once the
        // settings are saved: it is left, as a daemon thread is, and named.
        try {
            const py::list left = machinery_["threads_left"]();
            if (py::len(left) > 0)
                dev::warning("Python threads still running at the end, not waited for: " +
                             py::str(", ").attr("join")(left).cast<std::string>());
        } catch (const py::error_already_set& e) {
            dev::error(std::string("Looking for Python threads at the end failed: ") + e.what());
        }
        { const py::object gone = std::move(machinery_); }
        py::finalize_interpreter();
    }

private:
    // What a plug-in that failed to load registered goes with it: its module and its own ones.
    void forget(const std::string& name) { machinery_["plugin_modules"].attr("forget")(py::str(name)); }

    py::object machinery_;  // the globals of import_machinery
};

}  // namespace
}  // namespace coursekit::python

extern "C" COURSEKIT_PLUGIN_ENTRY coursekit::front::PythonHost* coursekit_python_host(
    const std::vector<std::string>& argv) {
    static coursekit::python::Host host(argv);
    return &host;
}
