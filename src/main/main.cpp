#include "Main.h"

#ifdef _WIN32
#include "system/Windows.h"

#include <string>
#include <vector>

// Arguments as the system holds them, UTF-16, passed on as UTF-8 like every other text.
int wmain(int argc, wchar_t** argv) {
    // First of all: no DLL that anything loads later by a bare name (a plug-in's LoadLibraryW
    // included) comes from the working folder or PATH, where anyone may have put one; only the
    // program's folder, System32 and folders added on purpose are searched.
    ::SetDefaultDllDirectories(LOAD_LIBRARY_SEARCH_DEFAULT_DIRS);
    std::vector<std::string> texts;
    for (int i = 0; i < argc; ++i) texts.push_back(coursekit::sys::narrow(argv[i]));
    std::vector<char*> args;
    for (auto& t : texts) args.push_back(t.data());
    args.push_back(nullptr);
    return coursekit_main(argc, args.data());
}
#else
int main(int argc, char** argv) { return coursekit_main(argc, argv); }
#endif
