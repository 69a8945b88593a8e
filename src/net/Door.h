// The door: behind the fence the run opens no socket of its own, and every connection of the
// toolkit's clients is asked of the keeper, which connects to the hosts it lets through and hands
// the stream over. libcurl still does TLS in the run; the names it knows resolve to stand-in
// addresses, so that the run needs no DNS either.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace coursekit::door {

// A host and port the door lets through.
struct Endpoint {
    std::string host;  // in lower case; an IPv6 address without brackets
    std::uint16_t port = 443;
    friend bool operator==(const Endpoint&, const Endpoint&) = default;
};

// From now on (in the run) the clients' connections go through the door; `endpoints` are those
// the keeper lets through.
void use(std::vector<Endpoint> endpoints);
bool in_use();
// The proxy the toolkit's own clients take, where the run's environment names the keeper's for
// plug-ins: the environment's as it was, "" for none.
void set_proxy(std::string proxy);
// Sets a libcurl easy handle's connections to go through the door, when it is in use.
void route(void* curl_handle);

// The sentence for a connection the door refused, for the developer log and the failure line:
// it begins with refusal_marker and names the host and port.
inline constexpr std::string_view refusal_marker = "the door refused ";
std::string refusal_text(const std::string& host, std::uint16_t port);

// The hosts the door refused since the last call, each once, for the failure line of the plug-in
// that asked; note_refused adds one (a name the run could not resolve: the door knows none such).
std::vector<Endpoint> take_refused();
void note_refused(const Endpoint& endpoint);

// What the door said of the last connection asked for on this thread, "" when nothing; a
// transfer clears it as it begins, and gives its connections at most `wait_ms` to open.
class Transfer {
public:
    explicit Transfer(long wait_ms);
    ~Transfer();
    Transfer(const Transfer&) = delete;
    Transfer& operator=(const Transfer&) = delete;
};
const std::string& last_refusal();

}  // namespace coursekit::door
