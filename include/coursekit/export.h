// What libcoursekit exports. The library is built with hidden visibility, so only what carries
// COURSEKIT_API is part of the plug-in boundary; everything else may change without notice.
#pragma once

#if defined(COURSEKIT_STATIC)
// Linked statically (the tests), nothing crosses a library boundary.
#define COURSEKIT_API
#elif defined(_WIN32)
#if defined(COURSEKIT_BUILDING_LIBRARY)
#define COURSEKIT_API __declspec(dllexport)
#else
#define COURSEKIT_API __declspec(dllimport)
#endif
#else
#define COURSEKIT_API __attribute__((visibility("default")))
#endif

// The entry point that a plug-in exports, whatever visibility it is built with.
#if defined(_WIN32)
#define COURSEKIT_PLUGIN_ENTRY __declspec(dllexport)
#else
#define COURSEKIT_PLUGIN_ENTRY __attribute__((visibility("default")))
#endif
