// The system's reason for a failure in the user's language: the C library's own text is English
// (or whatever the locale says), which would stand inside a Chinese sentence.
#pragma once

#include <string>
#include <system_error>

namespace coursekit::sys {

// "没有这个文件或文件夹" for ENOENT (or Windows' ERROR_FILE_NOT_FOUND), and so on; a reason
// without a text of its own is named by its number.
std::string error_text(const std::error_code& error);

}  // namespace coursekit::sys
