#include "Frontend.h"

int main() { return coursekit::front::run(); }
