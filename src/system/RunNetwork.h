// The run's own network: a network namespace with nothing in it but its loopback, and on it the
// port of the keeper's proxy, through which a plug-in's own HTTP client reaches the hosts of the
// door. Linux only.
#pragma once

#include <cstdint>

namespace coursekit::sys::run_network {

// Brings the loopback of this process's network namespace up. std::system_error when refused.
void bring_up_loopback();

struct Listener {
    int fd = -1;  // the caller's to close
    std::uint16_t port = 0;
};
// A TCP socket listening on 127.0.0.1 at a port the kernel picks. std::system_error when refused.
Listener listen_on_loopback();

}  // namespace coursekit::sys::run_network
