// Windows has no keeper and no door: the clients connect by themselves.
#include "Door.h"

namespace coursekit::door {

void use(std::vector<Endpoint>) {}
bool in_use() { return false; }
void set_proxy(std::string) {}
void route(void*) {}

std::string refusal_text(const std::string& host, std::uint16_t port) {
    return std::string(refusal_marker) + host + ":" + std::to_string(port);
}

std::vector<Endpoint> take_refused() { return {}; }
void note_refused(const Endpoint&) {}

Transfer::Transfer(long) {}
Transfer::~Transfer() = default;

const std::string& last_refusal() {
    static const std::string none;
    return none;
}

}  // namespace coursekit::door
