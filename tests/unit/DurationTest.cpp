// Time-outs as values: no limit is its own value, never a 0, and a limit never reaches libcurl
// as its 0 ("no limit").
#include "config/Settings.h"
#include "config/Yaml.h"
#include "values/Duration.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <stdexcept>

namespace coursekit {
namespace {

TEST(Timeouts, ALimitIsPositiveAndFinite) {
    for (const double bad : {0.0, -1.0, std::numeric_limits<double>::infinity(), std::nan("")})
        EXPECT_THROW(Timeout(Seconds(bad)), std::invalid_argument) << bad;
    EXPECT_FALSE(Timeout::none().limited());
    EXPECT_THROW((void)Timeout::none().limit(), std::logic_error);
    EXPECT_FALSE(Timeout::none() == Timeout(Seconds(1)));
}

TEST(Timeouts, ReachLibcurlAsMillisecondsRoundedUpAndNeverZero) {
    EXPECT_EQ(Timeout(Seconds(10)).milliseconds(), 10000);
    EXPECT_EQ(Timeout(Seconds(1.2345)).milliseconds(), 1235);
    EXPECT_EQ(Timeout(Seconds(0.0001)).milliseconds(), 1);
    EXPECT_EQ(Timeout(Seconds(0.5)).times(6), Timeout(Seconds(3)));
    EXPECT_EQ(Timeout::none().times(6), Timeout::none());
}

TEST(Timeouts, SecondsAreWrittenAsTheSettingsFileWritesThem) {
    EXPECT_EQ(seconds_text(Seconds(10)), "10");
    EXPECT_EQ(seconds_text(Seconds(0.5)), "0.5");
    EXPECT_EQ(seconds_text(Seconds(1.25)), "1.25");
}

// The file's 0 is "no limit" as the settings page says; any other number a limit of its own.
TEST(Timeouts, TheSettingsFileWritesNoLimitAsZero) {
    const auto read = [](const std::string& yaml) {
        const ConfigNode tree = parse_yaml(yaml, "config.yml");
        return settings::request(ConfigReader(tree, "config.yml"));
    };
    EXPECT_EQ(read("GloConfig:\n  timeout: 0\n").glo_timeout, Timeout::none());
    EXPECT_EQ(read("GloConfig:\n  timeout: 0.5\n").glo_timeout, Timeout(Seconds(0.5)));
    EXPECT_EQ(read("GloConfig: {}\n").glo_timeout, Timeout(Seconds(10)));
    EXPECT_EQ(read("GloConfig:\n  delay:\n    time: 0\n").time_delay, Seconds(0));
}

}  // namespace
}  // namespace coursekit
