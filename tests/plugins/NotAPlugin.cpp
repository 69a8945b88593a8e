// A shared library without the plug-in entry point.
extern "C" int not_a_plugin() { return 1; }
