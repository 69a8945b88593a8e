// Undoing the Content-Encoding of an answer. libcurl 7.88 hands over a gzip or brotli body that
// stops part-way without any error, so a page cut short would be read as if it were whole; these
// decoders insist on the end of every compressed stream.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace coursekit {

// What this client asks for, and can undo.
inline constexpr const char* accepted_encodings = "gzip, deflate, br";

// `body` with each coding of `content_encoding` ("gzip", "deflate", "br", "identity", in the
// order applied) undone. Throws TransferError for an unknown coding, a stream that is broken or
// ends early, or a result larger than `limit` bytes.
std::string decode_content(std::string body, std::string_view content_encoding, std::size_t limit);

}  // namespace coursekit
