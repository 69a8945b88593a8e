#include "KeeperProtocol.h"

#include <algorithm>
#include <type_traits>

namespace coursekit::sys::keeper {
namespace {

void put_u16(std::string& out, std::uint16_t v) {
    out += static_cast<char>(v & 0xff);
    out += static_cast<char>(v >> 8);
}

void put_u32(std::string& out, std::uint32_t v) {
    for (int shift = 0; shift < 32; shift += 8) out += static_cast<char>((v >> shift) & 0xff);
}

std::uint32_t get_u32(std::string_view in) {
    std::uint32_t v = 0;
    for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(in[static_cast<std::size_t>(i)]);
    return v;
}

std::string framed(Type type, std::string_view payload) {
    std::string out;
    out.reserve(header_size + 1 + payload.size());
    put_u32(out, static_cast<std::uint32_t>(payload.size() + 1));
    out += static_cast<char>(type);
    out += payload;
    return out;
}

bool within(std::string_view payload, std::size_t most, std::string& why) {
    if (payload.size() <= most) return true;
    why = "payload of " + std::to_string(payload.size()) + " bytes, more than " + std::to_string(most);
    return false;
}

}  // namespace

bool is_host_text(std::string_view host) {
    if (host.empty() || host.size() > max_host) return false;
    return std::all_of(host.begin(), host.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
               c == ':' || c == '_';
    });
}

std::optional<std::size_t> body_length(const unsigned char (&header)[header_size]) {
    const std::uint32_t n = get_u32(std::string_view(reinterpret_cast<const char*>(header), header_size));
    if (n == 0 || n > max_frame) return std::nullopt;
    return n;
}

std::string encode(const Request& request) {
    return std::visit(
        [](const auto& r) -> std::string {
            using T = std::decay_t<decltype(r)>;
            if constexpr (std::is_same_v<T, Seal>) return framed(Type::seal, r.plain);
            if constexpr (std::is_same_v<T, Unseal>) return framed(Type::unseal, r.sealed);
            if constexpr (std::is_same_v<T, Save>) return framed(Type::save, r.yaml);
            if constexpr (std::is_same_v<T, Connect>) {
                std::string payload;
                put_u16(payload, r.port);
                put_u32(payload, r.wait_ms);
                payload += r.host;
                return framed(Type::connect, payload);
            }
            if constexpr (std::is_same_v<T, Listener>) {
                std::string payload;
                put_u16(payload, r.port);
                return framed(Type::listener, payload);
            }
        },
        request);
}

std::string encode(const Answer& answer) {
    if (answer.ok) return framed(Type::ok, answer.text);
    return framed(Type::refused, std::string(1, static_cast<char>(answer.why)) + answer.text);
}

std::optional<Request> decode_request(std::string_view body, std::string& why) {
    if (body.empty() || body.size() > max_frame) {
        why = "frame of " + std::to_string(body.size()) + " bytes";
        return std::nullopt;
    }
    const auto type = static_cast<unsigned char>(body[0]);
    const std::string_view payload = body.substr(1);
    switch (static_cast<Type>(type)) {
        case Type::seal:
            if (!within(payload, max_secret, why)) return std::nullopt;
            return Seal{std::string(payload)};
        case Type::unseal:
            if (!within(payload, max_secret * 2, why)) return std::nullopt;
            return Unseal{std::string(payload)};
        case Type::save: return Save{std::string(payload)};  // the settings' own bound is the frame's
        case Type::connect: {
            if (payload.size() < 6) {
                why = "connect message of " + std::to_string(payload.size()) + " bytes";
                return std::nullopt;
            }
            Connect c;
            c.port = static_cast<std::uint16_t>(static_cast<unsigned char>(payload[0]) |
                                                (static_cast<unsigned char>(payload[1]) << 8));
            c.wait_ms = get_u32(payload.substr(2, 4));
            c.host = std::string(payload.substr(6));
            if (c.port == 0 || c.wait_ms > max_connect_wait_ms || !is_host_text(c.host)) {
                why = "connect message with port " + std::to_string(c.port) + ", wait " + std::to_string(c.wait_ms) +
                      " ms and a host of " + std::to_string(c.host.size()) + " bytes";
                return std::nullopt;
            }
            return c;
        }
        case Type::listener: {
            if (payload.size() != 2) {
                why = "listener message of " + std::to_string(payload.size()) + " bytes";
                return std::nullopt;
            }
            const auto port = static_cast<std::uint16_t>(static_cast<unsigned char>(payload[0]) |
                                                         (static_cast<unsigned char>(payload[1]) << 8));
            if (port == 0) {
                why = "listener message with port 0";
                return std::nullopt;
            }
            return Listener{port};
        }
        default: why = "unknown message type " + std::to_string(type); return std::nullopt;
    }
}

std::optional<Answer> decode_answer(std::string_view body, std::string& why) {
    if (body.empty() || body.size() > max_frame) {
        why = "answer of " + std::to_string(body.size()) + " bytes";
        return std::nullopt;
    }
    const auto type = static_cast<Type>(body[0]);
    if (type == Type::ok) return Answer{true, Refusal::failed, std::string(body.substr(1))};
    if (type == Type::refused && body.size() >= 2) {
        const auto code = static_cast<unsigned char>(body[1]);
        if (code >= static_cast<unsigned char>(Refusal::seal) && code <= static_cast<unsigned char>(Refusal::message))
            return Answer{false, static_cast<Refusal>(code), std::string(body.substr(2))};
    }
    why = "unknown answer type " + std::to_string(static_cast<unsigned char>(body[0]));
    return std::nullopt;
}

}  // namespace coursekit::sys::keeper
