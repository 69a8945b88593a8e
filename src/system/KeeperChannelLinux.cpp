#include "KeeperChannel.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <stdexcept>
#include <system_error>

namespace coursekit::sys::keeper {
namespace {

int run_fd = -1;
constexpr int send_wait_ms = 5000;

std::mutex& turn() {
    static std::mutex m;
    return m;
}

bool wait_readable(int fd, int wait_ms) {
    pollfd p{fd, POLLIN, 0};
    for (;;) {
        const int n = ::poll(&p, 1, wait_ms);
        if (n < 0 && errno == EINTR) continue;
        return n > 0;
    }
}

// Reads exactly `size` bytes; the first read may bring a descriptor. False at the end of the
// stream or after `wait_ms` without data (-1: no limit).
bool read_exact(int fd, char* data, std::size_t size, int wait_ms, int* stream) {
    std::size_t got = 0;
    while (got < size) {
        if (!wait_readable(fd, wait_ms)) return false;
        iovec iov{data + got, size - got};
        alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
        msghdr msg{};
        msg.msg_iov = &iov;
        msg.msg_iovlen = 1;
        if (stream) {
            msg.msg_control = control;
            msg.msg_controllen = sizeof control;
        }
        const ssize_t n = ::recvmsg(fd, &msg, MSG_CMSG_CLOEXEC);
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        if (n <= 0) return false;
        if (stream) {
            for (cmsghdr* c = CMSG_FIRSTHDR(&msg); c; c = CMSG_NXTHDR(&msg, c))
                if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_RIGHTS && c->cmsg_len == CMSG_LEN(sizeof(int)))
                    std::memcpy(stream, CMSG_DATA(c), sizeof(int));
            stream = nullptr;  // one descriptor per frame
        }
        got += static_cast<std::size_t>(n);
    }
    return true;
}

}  // namespace

bool behind_keeper() { return run_fd >= 0; }

void set_run_channel(int fd) { run_fd = fd; }

bool send_frame(int fd, std::string_view frame, int stream) {
    std::size_t sent = 0;
    while (sent < frame.size()) {
        iovec iov{const_cast<char*>(frame.data() + sent), frame.size() - sent};
        alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
        msghdr msg{};
        msg.msg_iov = &iov;
        msg.msg_iovlen = 1;
        if (stream >= 0 && sent == 0) {
            msg.msg_control = control;
            msg.msg_controllen = sizeof control;
            cmsghdr* c = CMSG_FIRSTHDR(&msg);
            c->cmsg_level = SOL_SOCKET;
            c->cmsg_type = SCM_RIGHTS;
            c->cmsg_len = CMSG_LEN(sizeof(int));
            std::memcpy(CMSG_DATA(c), &stream, sizeof(int));
        }
        const ssize_t n = ::sendmsg(fd, &msg, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno == EAGAIN) {
            // A peer that sends without reading its answers may not hold the sender forever.
            pollfd p{fd, POLLOUT, 0};
            int ready;
            do ready = ::poll(&p, 1, send_wait_ms);
            while (ready < 0 && errno == EINTR);
            if (ready <= 0) return false;
            continue;
        }
        if (n <= 0) return false;
        sent += static_cast<std::size_t>(n);
    }
    return true;
}

Read read_frame(int fd, std::string& body, int wait_ms, int* stream) {
    unsigned char header[header_size];
    if (stream) *stream = -1;
    // The first byte may be long in coming (the run is idle); the rest of a frame may not.
    if (!read_exact(fd, reinterpret_cast<char*>(header), 1, -1, stream)) return Read::closed;
    if (!read_exact(fd, reinterpret_cast<char*>(header) + 1, header_size - 1, wait_ms, nullptr)) return Read::broken;
    const auto length = body_length(header);
    if (!length) return Read::broken;
    body.assign(*length, '\0');
    return read_exact(fd, body.data(), body.size(), wait_ms, nullptr) ? Read::frame : Read::broken;
}

Answer ask(const Request& request, int* stream, int give) {
    const std::lock_guard lock(turn());
    if (stream) *stream = -1;
    if (run_fd < 0) throw std::runtime_error("the keeper's channel is closed");
    if (!send_frame(run_fd, encode(request), give)) {
        const int err = errno;
        throw std::system_error(err, std::generic_category(), "sending to the keeper");
    }
    unsigned char header[header_size];
    int received = -1;
    if (!read_exact(run_fd, reinterpret_cast<char*>(header), header_size, -1, &received))
        throw std::runtime_error("the keeper ended without an answer");
    const auto length = body_length(header);
    std::string body(length.value_or(0), '\0');
    if (!length || !read_exact(run_fd, body.data(), body.size(), -1, nullptr)) {
        if (received >= 0) ::close(received);
        throw std::runtime_error("the keeper's answer is cut short");
    }
    std::string why;
    auto answer = decode_answer(body, why);
    if (!answer) {
        if (received >= 0) ::close(received);
        throw std::runtime_error("the keeper's answer is no answer: " + why);
    }
    if (stream && received >= 0) {
        *stream = ::fcntl(received, F_DUPFD_CLOEXEC, stream_fd_base);
        ::close(received);
        if (*stream < 0) {
            const int err = errno;
            throw std::system_error(err, std::generic_category(), "moving the keeper's stream");
        }
    } else if (received >= 0) {
        ::close(received);
    }
    return std::move(*answer);
}

}  // namespace coursekit::sys::keeper
