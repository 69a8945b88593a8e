// Turning an answer's body into text: its Content-Encoding undone, then its charset decoded. libcurl 7.88 hands over a
// gzip or brotli body that stops part-way without any error, so a page cut short would be read as if it were whole;
// these decoders insist on the end of every compressed stream.
#pragma once

#include <coursekit/headers.h>

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace coursekit {

// What this client asks for, and can undo.
inline constexpr const char* accepted_encodings = "gzip, deflate, br";

// `body` with each coding of `content_encoding` ("gzip", "deflate", "br", "identity", in the
// order applied) undone. Throws TransferError for an unknown coding, a stream that is broken or
// ends early, or a result larger than `limit` bytes.
std::string decode_content(std::string body, std::string_view content_encoding, std::size_t limit);

// Converts `bytes` from `charset` to UTF-8; nullopt when the charset is unknown or the bytes
// do not fit it.
std::optional<std::string> to_utf8(const std::string& bytes, const std::string& charset);

// The body of an answer with these `headers`, from `url`, as UTF-8 text: content coding undone
// (TransferError when it cannot be), then the declared charset decoded; a charset that cannot
// be decoded leaves the bytes as they came, with a warning on the developer log.
std::string decode_body(std::string body, const Headers& headers, const std::string& url, std::size_t limit);

}  // namespace coursekit
