#include "Door.h"

#include "Libcurl.h"
#include "system/KeeperChannel.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <cstring>
#include <exception>
#include <mutex>
#include <optional>
#include <utility>

namespace coursekit::door {
namespace {

// The stand-in addresses: 127.42.0.1 onwards for the endpoints, in their order; 127.43.0.1 for a
// name the door does not know, whose connection it is then asked for by the URL's host.
constexpr std::uint32_t stand_in_base = 0x7f2a0000;
constexpr std::uint32_t unknown_name = 0x7f2b0001;
constexpr std::size_t most_stand_ins = 0xfffe;

struct Door {
    std::vector<Endpoint> endpoints;
    std::optional<std::string> proxy;
    Slist names;  // CURLOPT_RESOLVE: each name to its stand-in, and any other name on 443 and 80
};

Door*& the_door() {
    static Door* door = nullptr;
    return door;
}

thread_local std::string refusal;
thread_local long wait_ms = 0;

std::string address_text(std::uint32_t host_order) {
    in_addr a{htonl(host_order)};
    char text[INET_ADDRSTRLEN] = {};
    ::inet_ntop(AF_INET, &a, text, sizeof text);
    return text;
}

bool is_address(const std::string& host) {
    unsigned char buffer[sizeof(in6_addr)];
    return ::inet_pton(AF_INET, host.c_str(), buffer) == 1 || ::inet_pton(AF_INET6, host.c_str(), buffer) == 1;
}

void append(Slist& list, const std::string& line) {
    curl_slist* grown = libcurl().slist_append(list.get(), line.c_str());
    if (!grown) throw std::bad_alloc();
    (void)list.release();
    list.reset(grown);
}

// What the connection at `address` is for: the endpoint of its stand-in, the URL's host for the
// stand-in of unknown names, the address itself for a URL that names one.
std::optional<Endpoint> wanted(CURL* c, const curl_sockaddr& address) {
    if (address.family == AF_INET) {
        sockaddr_in a{};
        std::memcpy(&a, &address.addr, std::min<std::size_t>(sizeof a, address.addrlen));
        const std::uint32_t ip = ntohl(a.sin_addr.s_addr);
        const std::uint16_t port = ntohs(a.sin_port);
        const auto& endpoints = the_door()->endpoints;
        if ((ip & 0xffff0000) == stand_in_base && (ip & 0xffff) >= 1 && (ip & 0xffff) <= endpoints.size())
            return Endpoint{endpoints[(ip & 0xffff) - 1].host, port};
        if (ip == unknown_name) {
            char* url = nullptr;
            libcurl().easy_getinfo(c, CURLINFO_EFFECTIVE_URL, &url);
            return Endpoint{url_part(url ? url : "", CURLUPART_HOST), port};
        }
        return Endpoint{address_text(ip), port};
    }
    if (address.family == AF_INET6) {
        sockaddr_in6 a{};
        std::memcpy(&a, &address.addr, std::min<std::size_t>(sizeof a, address.addrlen));
        char text[INET6_ADDRSTRLEN] = {};
        ::inet_ntop(AF_INET6, &a.sin6_addr, text, sizeof text);
        return Endpoint{text, ntohs(a.sin6_port)};
    }
    return std::nullopt;
}

curl_socket_t open_through_door(void* handle, curlsocktype purpose, curl_sockaddr* address) {
    if (purpose != CURLSOCKTYPE_IPCXN || !address) return CURL_SOCKET_BAD;
    auto endpoint = wanted(static_cast<CURL*>(handle), *address);
    if (!endpoint) {
        refusal = "the door opens no socket of address family " + std::to_string(address->family);
        return CURL_SOCKET_BAD;
    }
    if (endpoint->host.size() > 2 && endpoint->host.front() == '[')
        endpoint->host = endpoint->host.substr(1, endpoint->host.size() - 2);
    try {
        int stream = -1;
        const auto wait = static_cast<std::uint32_t>(std::clamp<long>(wait_ms, 0, sys::keeper::max_connect_wait_ms));
        const auto answer = sys::keeper::ask(sys::keeper::Connect{endpoint->host, endpoint->port, wait}, &stream);
        if (answer.ok && stream >= 0) return stream;
        refusal = answer.ok ? "the keeper sent no stream" : answer.text;
        if (!answer.ok && answer.why == sys::keeper::Refusal::door) note_refused(*endpoint);
    } catch (const std::exception& e) {
        refusal = std::string("the door: ") + e.what();
    }
    return CURL_SOCKET_BAD;
}

int already_connected(void*, curl_socket_t, curlsocktype) { return CURL_SOCKOPT_ALREADY_CONNECTED; }

}  // namespace

void use(std::vector<Endpoint> endpoints) {
    static Door door;
    if (endpoints.size() > most_stand_ins) endpoints.resize(most_stand_ins);
    door.endpoints = std::move(endpoints);
    for (std::size_t i = 0; i < door.endpoints.size(); ++i) {
        const auto& e = door.endpoints[i];
        if (is_address(e.host)) continue;  // libcurl resolves no address
        append(door.names, e.host + ":" + std::to_string(e.port) + ":" +
                               address_text(stand_in_base + static_cast<std::uint32_t>(i + 1)));
    }
    for (const char* port : {"443", "80"})
        append(door.names, std::string("*:") + port + ":" + address_text(unknown_name));
    the_door() = &door;
}

bool in_use() { return the_door() != nullptr; }

void set_proxy(std::string proxy) {
    if (the_door()) the_door()->proxy = std::move(proxy);
}

void route(void* handle) {
    if (!in_use()) return;
    CURL* c = static_cast<CURL*>(handle);
    const auto& api = libcurl();
    api.easy_setopt(c, CURLOPT_RESOLVE, the_door()->names.get());
    api.easy_setopt(c, CURLOPT_OPENSOCKETFUNCTION, open_through_door);
    api.easy_setopt(c, CURLOPT_OPENSOCKETDATA, handle);
    api.easy_setopt(c, CURLOPT_SOCKOPTFUNCTION, already_connected);
    if (const auto& proxy = the_door()->proxy) api.easy_setopt(c, CURLOPT_PROXY, proxy->c_str());
}

std::string refusal_text(const std::string& host, std::uint16_t port) {
    const bool v6 = host.find(':') != std::string::npos;
    return std::string(refusal_marker) + (v6 ? "[" + host + "]" : host) + ":" + std::to_string(port) +
           ": neither platform.yml, a connect grant of config.yml nor a proxy of the environment names it";
}

Transfer::Transfer(long wait) {
    refusal.clear();
    wait_ms = wait;
}

Transfer::~Transfer() { wait_ms = 0; }

const std::string& last_refusal() { return refusal; }

namespace {

struct Refused {
    std::mutex turn;
    std::vector<Endpoint> hosts;
};

Refused& refused_hosts() {
    static Refused r;
    return r;
}

}  // namespace

void note_refused(const Endpoint& endpoint) {
    auto& r = refused_hosts();
    const std::lock_guard lock(r.turn);
    if (std::find(r.hosts.begin(), r.hosts.end(), endpoint) == r.hosts.end() && r.hosts.size() < 16)
        r.hosts.push_back(endpoint);
}

std::vector<Endpoint> take_refused() {
    auto& r = refused_hosts();
    const std::lock_guard lock(r.turn);
    return std::exchange(r.hosts, {});
}

}  // namespace coursekit::door
