// The interpreter of the run and the Python plug-ins it holds.
#include "Bindings.h"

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

// Console input for the plug-ins: the program's console reads standard input itself, so a
// second reader with a buffer of its own (Python's sys.stdin) would take lines meant for the
// menu. input() and sys.stdin go through the console instead.
constexpr const char* console_input = R"py(
import builtins, io, os, sys
import coursekit

class ConsoleInput(io.TextIOBase):
    encoding = "utf-8"

    def readable(self):
        return True

    def readline(self, size=-1):
        try:
            return coursekit.Console.instance().prompt("") + "\n"
        except coursekit.InputEnded:
            return ""

    def read(self, size=-1):
        return "".join(iter(self.readline, ""))

    def isatty(self):
        return os.isatty(0)

    def fileno(self):
        return 0

def console_prompt(prompt=""):
    return coursekit.Console.instance().prompt(str(prompt))

builtins.input = console_prompt
sys.stdin = ConsoleInput()
)py";

// How plug-ins find modules.
// - The toolkit's source layout (utils, config, classis.*) is the toolkit under those module
//   names, found last: a module of the same name that a plug-in brings or that is installed
//   is the one imported.
// - A folder plug-in is a package of its own, functions.<entry>; its modules are found, by the
//   bare names its code imports them with, in its folder only, and kept in sys.modules under
//   the package's name, so no plug-in sees another's modules and none replaces a module of the
//   standard library or an installed one for anybody else.
// - Its modules are compiled from their source: byte code is neither read from __pycache__
//   (where another could have put it) nor written there.
constexpr const char* import_machinery = R"py(
import builtins, importlib, importlib.abc, importlib.machinery, importlib.util, os, sys
import coursekit


def _layout():
    k = coursekit
    return {
        "utils": {"doGet": k.doGet, "doPost": k.doPost, "xpath_first": k.xpath_first,
                  "direct_url": k.direct_url, "encrypt_des": k.encrypt_des},
        "config": {"GloConfig": k.GloConfig},
        "classis": {},
        "classis.User": {"User": k.User},
        "classis.Course": {"Course": k.Course, "ChapterUnit": k.ChapterUnit, "ChapterItem": k.ChapterItem},
        "classis.SelfException": {"LoginException": k.LoginException, "RequestException": k.RequestException},
        "classis.UserLogger": {"UserLogger": k.UserLogger},
    }


class LayoutModules(importlib.abc.MetaPathFinder, importlib.abc.Loader):
    def find_spec(self, name, path=None, target=None):
        if name not in _layout():
            return None
        parent = name.rpartition(".")[0]
        if parent and not getattr(sys.modules.get(parent), "__coursekit_toolkit__", False):
            return None  # a submodule of another package of that name
        return importlib.machinery.ModuleSpec(name, self, is_package=(name == "classis"))

    def create_module(self, wanted):
        return None

    def exec_module(self, module):
        module.__dict__.update(_layout()[module.__name__])
        module.__coursekit_toolkit__ = True


class PluginModules(importlib.abc.MetaPathFinder, importlib.abc.Loader):
    def __init__(self):
        self.folders = {}  # package name of a folder plug-in -> its folder

    def owner_of(self, name):
        owners = [o for o in self.folders if name.startswith(o + ".")]
        return max(owners, key=len) if owners else None

    def find_spec(self, name, path=None, target=None):
        owner = self.owner_of(name)
        if owner is None:
            return None
        base = os.path.join(self.folders[owner], *name[len(owner) + 1:].split("."))
        if os.path.isfile(os.path.join(base, "__init__.py")):
            found = importlib.util.spec_from_file_location(
                name, os.path.join(base, "__init__.py"), loader=self, submodule_search_locations=[])
        elif os.path.isfile(base + ".py"):
            found = importlib.util.spec_from_file_location(name, base + ".py", loader=self)
        else:
            return None
        found.cached = None  # never byte code: no __pycache__ read or written
        return found

    def create_module(self, wanted):
        return None

    def trusted_source(self, owner, path):
        """The source of a plug-in's own module, read only while it and each folder between it and
        the plug-in's folder (which the loader has checked) are the user's or root's and nobody
        else may write them: the rule the loader holds plugin.py to."""
        folder = os.path.realpath(self.folders[owner])
        places = [path]
        parent = os.path.dirname(path)
        while os.path.realpath(parent) != folder and parent != os.path.dirname(parent):
            places.append(parent)
            parent = os.path.dirname(parent)
        for place in places[1:]:
            self.check(os.lstat(place), place)
        try:
            fd = os.open(path, os.O_RDONLY | os.O_NOFOLLOW | os.O_CLOEXEC)
        except OSError as e:  # a link among them: the code would come from elsewhere
            raise ImportError(path + " 无法按原样读取（" + e.strerror + "）：为安全起见不载入") from None
        with os.fdopen(fd, "rb") as source:
            self.check(os.fstat(source.fileno()), path)
            return source.read()

    @staticmethod
    def check(st, place):
        import stat
        if st.st_uid not in (0, os.getuid()) or st.st_mode & (stat.S_IWGRP | stat.S_IWOTH):
            raise ImportError(place + " 不属于你或 root，或其他用户可以写入：为安全起见不载入")

    def exec_module(self, module):
        owner = self.owner_of(module.__name__)
        module.__builtins__ = sys.modules[owner].__builtins__
        origin = module.__spec__.origin
        code = compile(self.trusted_source(owner, origin), origin, "exec", dont_inherit=True)
        exec(code, module.__dict__)

    def own(self, folder, top):
        return (os.path.isfile(os.path.join(folder, top + ".py"))
                or os.path.isfile(os.path.join(folder, top, "__init__.py")))

    def builtins_for(self, owner, folder):
        """The builtins of a folder plug-in's code: an import of a name that its folder holds
        is an import of the plug-in's own module."""
        original = builtins.__import__

        def plugin_import(name, globals=None, locals=None, fromlist=(), level=0):
            if level == 0 and name:
                top = name.partition(".")[0]
                if owner + "." + top in sys.modules or self.own(folder, top):
                    if fromlist:
                        return original(owner + "." + name, globals, locals, fromlist, 0)
                    importlib.import_module(owner + "." + name)
                    return sys.modules[owner + "." + top]
            return original(name, globals, locals, fromlist, level)

        table = dict(builtins.__dict__)
        table["__import__"] = plugin_import
        return table

    def register(self, owner, folder):
        self.folders[owner] = folder
        return self.builtins_for(owner, folder)

    def forget(self, owner):
        self.folders.pop(owner, None)
        for name in [n for n in sys.modules if n == owner or n.startswith(owner + ".")]:
            del sys.modules[name]


# The plug-ins' own namespace: functions.<entry> is the plug-in of entry <entry>, and the import
# system looks a package's parents up by name.
functions = type(sys)("functions", "The function plug-ins of this run.")
functions.__path__ = []
sys.modules["functions"] = functions

plugin_modules = PluginModules()
sys.meta_path.insert(0, plugin_modules)
sys.meta_path.append(LayoutModules())


def threads_left():
    """The threads still running, and the plug-ins' ones not waited for at the end."""
    threading = sys.modules.get("threading")
    if threading is None:
        return []
    left = [t for t in threading.enumerate() if t is not threading.main_thread() and t.is_alive()]
    locks = getattr(threading, "_shutdown_locks", None)
    guard = getattr(threading, "_shutdown_locks_lock", None)
    if locks is not None and guard is not None:
        with guard:
            for t in left:
                locks.discard(getattr(t, "_tstate_lock", None))
    return [t.name + (" (daemon)" if t.daemon else "") for t in left]
)py";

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
