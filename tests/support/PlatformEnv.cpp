#include "PlatformEnv.h"

#include "service/ServiceSettings.h"
#include "session/Session.h"

#include <memory>

namespace coursekit::test {
namespace {

struct Shared {
    TempDir certs;
    local::Server server{certs.path() / "certs"};
};

std::unique_ptr<Shared> shared;

class PlatformEnvironment : public ::testing::Environment {
public:
    void SetUp() override { shared = std::make_unique<Shared>(); }
    void TearDown() override {
        Session::process().end_requests();  // the server would otherwise wait out the idle connections
        shared.reset();
    }
};

// GoogleTest takes ownership of the environment.
[[maybe_unused]] const auto* registered =
    ::testing::AddGlobalTestEnvironment(std::make_unique<PlatformEnvironment>().release());

}  // namespace

local::Server& server() { return shared->server; }

PlatformSettings platform_settings() {
    TempDir dir;
    write_file(dir / "platform.yml", server().platform_yml());
    return load_service_settings(dir / "platform.yml");
}

settings::Request default_request_settings() {
    settings::Request r;
    r.glo_headers.set("User-Agent", "coursekit-tests");
    r.glo_timeout = Timeout(Seconds(2));
    return r;
}

void init_layer(settings::Request request, PlatformSettings platform) {
    Session::process().end_requests();
    Session::process().start_requests(RequestLayer::make(std::move(request), std::move(platform)));
}

}  // namespace coursekit::test
