#include "CommandLine.h"
#include "Frontend.h"

int main(int argc, char** argv) {
    if (const auto status = coursekit::front::handle_arguments({argv + 1, argv + argc})) return *status;
    return coursekit::front::run();
}
