// The keeper's HTTP proxy for the run's own clients: it accepts on the socket the run listens on
// in its own network namespace, and for a CONNECT (or an absolute-form plain-HTTP request) opens
// the stream through the same door as the toolkit's, then relays the bytes both ways. TLS stays
// end to end: a tunnel is bytes only. Linux only.
#pragma once

#include "system/Files.h"

#include <poll.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace coursekit::front {

struct Opened {
    int fd = -1;           // the connected stream, or -1
    bool refused = false;  // by the door (answered 403), else a failure (502)
    std::string why;       // when fd is -1
};
using Opener = std::function<Opened(const std::string& host, std::uint16_t port)>;

class KeeperProxy {
public:
    static constexpr std::size_t max_streams = 64;
    static constexpr std::size_t max_head = 8192;
    static constexpr std::size_t max_buffer = 64 * 1024;  // each way, each stream
    static constexpr std::chrono::seconds head_wait{30};
    static constexpr std::chrono::seconds idle_wait{300};

    KeeperProxy(sys::FileDescriptor listener, Opener open);
    ~KeeperProxy();
    KeeperProxy(const KeeperProxy&) = delete;
    KeeperProxy& operator=(const KeeperProxy&) = delete;

    // Appends what it waits for to `polls`; returns how long poll may wait (-1: no limit).
    int watch(std::vector<pollfd>& polls);
    // Acts on the polls it appended, from `first` on, as poll left them.
    void serve(const std::vector<pollfd>& polls, std::size_t first);

private:
    struct Stream;
    void accept_one();
    void take_head(Stream& s);
    void pump(Stream& s, bool from_client);
    void flush(Stream& s, bool to_client);

    sys::FileDescriptor listener_;
    Opener open_;
    std::vector<std::unique_ptr<Stream>> streams_;
    std::vector<std::pair<Stream*, int>>
        watched_;  // beside each poll: its stream and side (0 listener, 1 client, 2 upstream)
};

}  // namespace coursekit::front
