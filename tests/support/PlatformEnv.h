// One local platform per test program, and the request layer pointed at it.
#pragma once

#include "Platform.h"
#include "Process.h"
#include "net/RequestLayer.h"

#include <coursekit/utils.h>

#include <gtest/gtest.h>

namespace coursekit::test {

local::Server& server();
// The platform settings that point at the shared server.
PlatformSettings platform_settings();
settings::Request default_request_settings();  // time-out of 2 s, no delay

// (Re)creates the request layer; tests that need other settings call it and restore after.
void init_layer(settings::Request request = default_request_settings(),
                PlatformSettings platform = platform_settings());

// Sets the request layer back to its defaults and clears routes and records when it ends.
class PlatformTest : public ::testing::Test {
protected:
    void SetUp() override {
        server().clear_routes();
        server().clear_requests();
        init_layer();
    }
    std::string url(const std::string& host, const std::string& target) const { return server().url(host, target); }
    const local::Hosts& hosts() const { return server().hosts(); }
};

}  // namespace coursekit::test
