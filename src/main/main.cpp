#include "Main.h"

int main(int argc, char** argv) { return coursekit_main(argc, argv); }
