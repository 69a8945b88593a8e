// The boundary between the program and a function plug-in.
//
// A plug-in is a shared library, linked with libcoursekit, that defines
//
//     const coursekit::Plugin* coursekit_plugin() {
//         static const coursekit::Plugin plugin{coursekit::PLUGIN_ABI, "名称", "作者", "说明", run};
//         return &plugin;
//     }
//
// The program calls it once at start and keeps the library loaded for the whole run.
#pragma once

#include <coursekit/classis/User.h>
#include <coursekit/classis/UserLogger.h>
#include <coursekit/export.h>

namespace coursekit {

// Changes whenever Plugin or the toolkit changes in a way that old plug-ins cannot survive. The
// library's SONAME, libcoursekit.so.N, follows it (CMake checks that the two agree).
constexpr int PLUGIN_ABI = 2;

struct Plugin {
    int abi;                  // PLUGIN_ABI at build time of the plug-in
    const char* disName;      // the menu's name for it; nullptr: missing
    const char* author;       // nullptr: missing
    const char* description;  // usage notes; nullptr: missing
    // The plug-in's work on the signed-in account; may throw. nullptr: missing
    void (*run)(User& user, UserLogger& log);
};

// What a plug-in asks to reach beyond the working folder, each list nullptr-terminated (or
// nullptr): "~/资料", say. The menu's detail screen shows it; only the user's own grant in
// config.yml (GloConfig → plugins → <entry> → read / write) opens a path.
struct PluginNeeds {
    const char* const* read;
    const char* const* write;
};

}  // namespace coursekit

// Every plug-in defines this entry point; it stays visible when the plug-in hides the rest.
extern "C" COURSEKIT_PLUGIN_ENTRY const coursekit::Plugin* coursekit_plugin();
// Optional: a plug-in that asks for more than the fence lets through defines this too.
extern "C" COURSEKIT_PLUGIN_ENTRY const coursekit::PluginNeeds* coursekit_plugin_needs();
