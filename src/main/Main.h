// The program as the library holds it. The front end lives in libcoursekit beside the toolkit,
// so that the program and its plug-ins share one configuration store, one session and one log;
// the executable only calls this.
#pragma once

#include <coursekit/export.h>

// Carries out the options, or runs the dialogue; gives the exit status.
extern "C" COURSEKIT_API int coursekit_main(int argc, char** argv);
