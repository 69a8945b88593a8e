// A host as the platform's settings name one: a name or an address, an optional port, and the
// scheme it is reached by; parsed once, with the registrable domain that its cookies may be set
// for.
#pragma once

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace coursekit {

enum class Scheme { https, http };

// What is wrong with a host's text, in the user's words.
class HostError : public std::invalid_argument {
public:
    using std::invalid_argument::invalid_argument;
};

// A port from 1 to 65535 in decimal digits; throws HostError.
std::uint16_t parse_port(std::string_view text);

// Whether `name` is `domain` or a name under it, both in lower case: the whole name, or a tail that
// begins at a label (a.example.com lies under example.com, badexample.com does not). The one rule
// for a host's domain and for a cookie's.
bool within_domain(std::string_view name, std::string_view domain);

class Host {
public:
    // "name", "name:port", "address:port", "[IPv6 address]:port". A name is labels of 1 to 63
    // letters, digits and hyphens, no hyphen at either end, 253 characters at most; a port runs
    // from 1 to 65535. A name whose last label is a number (10.1, 0x0a.1) is an IPv4 address, as
    // resolvers read it. Throws HostError.
    static Host parse(std::string_view text, Scheme scheme = Scheme::https);

    // In lower case; an IPv6 address without its brackets.
    const std::string& name() const { return name_; }
    std::optional<std::uint16_t> port() const { return port_; }
    // The port given, or the scheme's own.
    std::uint16_t effective_port() const { return port_.value_or(scheme_ == Scheme::https ? 443 : 80); }
    Scheme scheme() const { return scheme_; }
    bool is_address() const { return address_; }
    // Its public suffix and one label more, by the Public Suffix List as libcurl's cookie engine
    // reads it: the widest domain a cookie may be set for. Empty for an address and for a name
    // that is a public suffix itself.
    const std::string& registrable_domain() const { return registrable_; }
    // Whether the host is `domain` or a name under it.
    bool within(std::string_view domain) const;

    // The same host: name, scheme and effective port.
    friend bool operator==(const Host& a, const Host& b) {
        return a.name_ == b.name_ && a.scheme_ == b.scheme_ && a.effective_port() == b.effective_port();
    }

private:
    std::string name_;
    std::optional<std::uint16_t> port_;
    Scheme scheme_ = Scheme::https;
    bool address_ = false;
    std::string registrable_;
};

}  // namespace coursekit
