// The boundary between the program and its Python module, libcoursekit-python.so: the module
// holds the interpreter and is loaded only when the first Python entry is found, so that a run
// without Python plug-ins never maps libpython. Both sides are built from this tree together.
#pragma once

#include "Plugins.h"

#include <coursekit/export.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace coursekit::front {

// A Python plug-in's code, read from the file that passed the trust checks.
struct PythonSource {
    std::string entry;             // the entry's name in functions/
    std::filesystem::path file;    // shown in messages and tracebacks
    std::filesystem::path folder;  // a folder entry's own folder (importable); empty for a file
    std::string code;              // the file's bytes
};

class PythonHost {
public:
    virtual ~PythonHost() = default;
    // Runs the module's code and checks its disName; failures come out as std::exception
    // whose text names the file (and line, for a syntax error).
    virtual std::unique_ptr<FunctionPlugin> load(const PythonSource& source) = 0;
    // The folders Python imports from (sys.path, its prefixes, the user's site-packages), for
    // the fence to leave readable.
    virtual std::vector<std::filesystem::path> import_folders() = 0;
    // Ends the interpreter (atexit handlers run, streams are flushed); every plug-in it loaded
    // must be gone by then.
    virtual void shutdown() = 0;
};

inline constexpr const char* python_module_file = "libcoursekit-python.so";
inline constexpr const char* python_host_symbol = "coursekit_python_host";
// The one host of the run, made by the first call; `argv` becomes sys.argv.
using PythonHostEntry = PythonHost* (*)(const std::vector<std::string>& argv);

// The host, with the module loaded on the first call; throws std::runtime_error when this
// build or this machine has no Python support.
PythonHost& python_host();

// The host if the interpreter was started in this run; nullptr otherwise.
PythonHost* started_python_host() noexcept;

// Ends the interpreter if one was started; for the end of the run.
void shutdown_python() noexcept;

// The program's arguments, for sys.argv.
void set_program_arguments(std::vector<std::string> argv);

}  // namespace coursekit::front
