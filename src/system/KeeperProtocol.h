// The messages between the run (plug-ins, menu, readers) and the keeper outside its fence, over
// one socketpair. A frame is a 4-byte little-endian length, then that many bytes: one byte of
// type and the payload. The keeper takes every frame as hostile: a length over max_frame ends the
// channel, a type it does not know or a payload out of its bounds is refused.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace coursekit::sys::keeper {

// A saved settings file is at most 1 MiB; a frame holds one with room for its type.
inline constexpr std::size_t max_frame = (1u << 20) + 64;
inline constexpr std::size_t header_size = 4;
inline constexpr std::size_t max_secret = 64u << 10;  // a cookie string, plain or sealed
inline constexpr std::size_t max_host = 253;          // a DNS name, or an address literal
inline constexpr std::uint32_t max_connect_wait_ms = 120'000;

enum class Type : std::uint8_t {
    seal = 1,      // run → keeper: the plain text; answer: the sealed text
    unseal = 2,    // run → keeper: the sealed text; answer: the plain text
    save = 3,      // run → keeper: config.yml's text; answer: empty
    connect = 4,   // run → keeper: host, port, wait; answer: empty, with the connected stream
    listener = 5,  // run → keeper, once: the port, with the run's listening socket; answer: empty
    ok = 0x80,     // keeper → run
    refused = 0x81,
};

// Why the keeper refused, so that the run throws what it would have thrown itself.
enum class Refusal : std::uint8_t {
    seal = 1,      // SealError
    seal_key = 2,  // SealKeyError
    config = 3,    // ConfigError
    door = 4,      // a host the door does not let through
    failed = 5,    // anything else: the text says what
    message = 6,   // the message itself was refused
};

struct Seal {
    std::string plain;
};
struct Unseal {
    std::string sealed;
};
struct Save {
    std::string yaml;
};
struct Connect {
    std::string host;  // a name, or an address (IPv6 without brackets)
    std::uint16_t port = 0;
    std::uint32_t wait_ms = 0;  // how long the connection may take, at most max_connect_wait_ms
};
// The socket on the run's own loopback where the keeper serves the run's HTTP proxy.
struct Listener {
    std::uint16_t port = 0;
};
using Request = std::variant<Seal, Unseal, Save, Connect, Listener>;

struct Answer {
    bool ok = false;
    Refusal why = Refusal::failed;  // when not ok
    std::string text;               // the answer's text, or the refusal's sentence
};

// The frame's body length from its header; nullopt when it is 0 or over max_frame.
std::optional<std::size_t> body_length(const unsigned char (&header)[header_size]);

// One whole frame (header included) of a request or an answer.
std::string encode(const Request& request);
std::string encode(const Answer& answer);

// A frame's body (type and payload). nullopt, with `why` in English, for an unknown type, a
// payload out of bounds, or a host that is no host name or address.
std::optional<Request> decode_request(std::string_view body, std::string& why);
std::optional<Answer> decode_answer(std::string_view body, std::string& why);

// A host as the door takes it: letters, digits, '-', '.', ':' and '_' only, 1 to max_host bytes.
bool is_host_text(std::string_view host);

}  // namespace coursekit::sys::keeper
