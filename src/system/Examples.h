// The example settings files and the guide that came with the running program, wherever its
// artifact put them: the Debian package (/usr/share/coursekit, man coursekit), the portable
// tarball and the Windows zip (beside the program), or a source tree (above build/).
#pragma once

#include <string>

namespace coursekit::sys {

// "cp DIR/config.example.yml config.yml" for `file_name` "config.yml" (copy "DIR\..." on
// Windows), DIR the examples' folder when it is found (without one when it is not).
std::string example_copy_command(const std::string& file_name);

// Where to read on: "man coursekit" once installed, else the README beside the program.
std::string guide();

// The file with the licences of the libraries the program runs with: the Debian package's
// copyright, the NOTICES.txt beside the unpacked program, or the copyright in a source tree's
// build folder.
std::string notices();

}  // namespace coursekit::sys
