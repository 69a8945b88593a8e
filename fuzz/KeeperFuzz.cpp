// The keeper's reading of the run's messages, which a plug-in may write as it likes: the input is
// a stream of frames. Each is taken or refused within its bounds, and what is taken encodes to
// the same frame again.
#include "Fuzz.h"
#include "system/KeeperProtocol.h"

#include <cstring>
#include <variant>

using namespace coursekit;
namespace k = coursekit::sys::keeper;

namespace {

void check_taken(const k::Request& request, std::string_view body) {
    const std::string again = k::encode(request);
    fuzz::expect(again.size() == k::header_size + body.size() && again.substr(k::header_size) == body,
                 "a message taken encodes to the same frame");
    if (const auto* c = std::get_if<k::Connect>(&request)) {
        fuzz::expect(c->port != 0 && c->wait_ms <= k::max_connect_wait_ms, "a connection's port and wait are bounded");
        fuzz::expect(k::is_host_text(c->host), "a connection's host is a host's text");
    }
    if (const auto* l = std::get_if<k::Listener>(&request)) fuzz::expect(l->port != 0, "a listener's port is a port");
    if (const auto* s = std::get_if<k::Seal>(&request))
        fuzz::expect(s->plain.size() <= k::max_secret, "a text to seal is bounded");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view rest(reinterpret_cast<const char*>(data), size);
    while (rest.size() >= k::header_size) {
        unsigned char header[k::header_size];
        std::memcpy(header, rest.data(), k::header_size);
        const auto length = k::body_length(header);
        if (!length) break;  // the keeper ends the channel
        fuzz::expect(*length <= k::max_frame, "a frame is bounded");
        rest.remove_prefix(k::header_size);
        const std::string_view body = rest.substr(0, std::min(*length, rest.size()));
        rest.remove_prefix(body.size());
        std::string why;
        if (const auto request = k::decode_request(body, why))
            check_taken(*request, body);
        else
            fuzz::expect(!why.empty(), "a refusal says why");
        if (const auto answer = k::decode_answer(body, why)) {
            const std::string again = k::encode(*answer);
            fuzz::expect(again.substr(k::header_size) == body, "an answer taken encodes to the same frame");
        }
    }
    return 0;
}
