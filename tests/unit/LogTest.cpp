#include <coursekit/classis/UserLogger.h>
#include <coursekit/log.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace coursekit {
namespace {
using logging::Level;

class CaptureSink final : public logging::Sink {
public:
    explicit CaptureSink(bool colour = false) : colour_(colour) {}
    void write(std::string_view line) override { lines.emplace_back(line); }
    bool colour() const override { return colour_; }
    std::vector<std::string> lines;

private:
    bool colour_;
};

// 2026-03-04 09:05:03.042 UTC; the tests run with TZ=UTC.
std::chrono::system_clock::time_point frozen() {
    return std::chrono::system_clock::time_point(std::chrono::milliseconds(1772615103042));
}

class LogChannels : public ::testing::Test {
protected:
    void SetUp() override {
        auto& f = logging::Facility::instance();
        f.remove_all();
        f.set_clock(frozen);
    }
    void TearDown() override {
        logging::Facility::instance().remove_all();
        logging::Facility::instance().set_clock([] { return std::chrono::system_clock::now(); });
    }
    std::shared_ptr<CaptureSink> user_ = std::make_shared<CaptureSink>();
    std::shared_ptr<CaptureSink> developer_ = std::make_shared<CaptureSink>();
};

TEST_F(LogChannels, UserLineHasTheExactForm) {
    UserLogger log(user_);
    log.success("x");
    ASSERT_EQ(user_->lines.size(), 1u);
    EXPECT_EQ(user_->lines[0], "09:05:03 | SUCCESS | x\n");
}

TEST_F(LogChannels, DeveloperLineNamesComponentFunctionAndLine) {
    dev::add_console_destination(Level::DEBUG, developer_);
    const int line = __LINE__ + 1;
    dev::info("a {brace} }{ and\nsecond line");
    ASSERT_EQ(developer_->lines.size(), 1u);
    EXPECT_EQ(developer_->lines[0], "2026-03-04 09:05:03.042 | INFO | LogTest:TestBody:" + std::to_string(line) +
                                        " - a {brace} }{ and\n    second line\n");
}

TEST_F(LogChannels, ChannelsNeverCross) {
    UserLogger log(user_);
    dev::add_console_destination(Level::TRACE, developer_);
    log.info("for the user");
    log.error("user error");
    dev::error("for the developer");
    dev::trace("trace");
    ASSERT_EQ(user_->lines.size(), 2u);
    ASSERT_EQ(developer_->lines.size(), 2u);
    for (const auto& l : user_->lines) EXPECT_THAT(l, ::testing::HasSubstr("user"));
    for (const auto& l : developer_->lines) EXPECT_THAT(l, ::testing::Not(::testing::HasSubstr("user")));
}

struct Threshold {
    int min_level;
    std::vector<std::string> shown;
    friend void PrintTo(const Threshold& t, std::ostream* os) { *os << "min " << t.min_level; }
};

class LogThreshold : public LogChannels, public ::testing::WithParamInterface<Threshold> {};

TEST_P(LogThreshold, LetsThroughItsLevelAndMoreSevere) {
    dev::add_console_destination(static_cast<Level>(GetParam().min_level), developer_);
    for (Level l :
         {Level::TRACE, Level::DEBUG, Level::INFO, Level::SUCCESS, Level::WARNING, Level::ERROR, Level::CRITICAL})
        dev::log(l, "m");
    std::vector<std::string> shown;
    for (const auto& line : developer_->lines) shown.push_back(line.substr(26, line.find(" | ", 26) - 26));
    EXPECT_EQ(shown, GetParam().shown);
}

INSTANTIATE_TEST_SUITE_P(
    Levels, LogThreshold,
    ::testing::Values(Threshold{0, {"TRACE", "DEBUG", "INFO", "SUCCESS", "WARNING", "ERROR", "CRITICAL"}},
                      Threshold{20, {"INFO", "SUCCESS", "WARNING", "ERROR", "CRITICAL"}},
                      Threshold{21, {"SUCCESS", "WARNING", "ERROR", "CRITICAL"}}, Threshold{40, {"ERROR", "CRITICAL"}},
                      Threshold{51, {}}));

TEST_F(LogChannels, ColourOnlyForTerminals) {
    auto tty = std::make_shared<CaptureSink>(true);
    UserLogger coloured(tty);
    coloured.warning("w");
    UserLogger plain(user_);
    plain.warning("w");
    EXPECT_EQ(user_->lines.at(0), "09:05:03 | WARNING | w\n");
    EXPECT_EQ(tty->lines.at(0), "\x1b[32m09:05:03\x1b[0m | \x1b[1m\x1b[33mWARNING\x1b[0m | \x1b[1m\x1b[33mw\x1b[0m\n");
}

// A plug-in may make loggers of its own: each binds the channel, and every user line is still
// written once, where the one user destination writes.
TEST_F(LogChannels, OneUserDestinationHoweverManyLoggers) {
    const UserLogger program(user_);
    const UserLogger second, third;
    program.info("x");
    second.info("y");
    third.success("z");
    EXPECT_EQ(user_->lines,
              (std::vector<std::string>{"09:05:03 | INFO | x\n", "09:05:03 | INFO | y\n", "09:05:03 | SUCCESS | z\n"}));
}

TEST_F(LogChannels, ASinkGivenTakesThePlaceOfTheUserDestination) {
    const UserLogger first(user_);
    auto other = std::make_shared<CaptureSink>();
    const UserLogger second(other);
    first.info("x");
    EXPECT_TRUE(user_->lines.empty());
    EXPECT_EQ(other->lines, std::vector<std::string>{"09:05:03 | INFO | x\n"});
}

TEST_F(LogChannels, AfterRemovingEveryDestinationALoggerMakesTheUserDestinationAgain) {
    { const UserLogger before(user_); }
    logging::Facility::instance().remove_all();
    auto after = std::make_shared<CaptureSink>();
    const UserLogger log(after);
    log.info("x");
    EXPECT_TRUE(user_->lines.empty());
    EXPECT_EQ(after->lines.size(), 1u);
}

// A line break in a message, such as one in a course name, never starts what looks like a record.
TEST_F(LogChannels, ContinuationLinesAreIndentedInBothFormats) {
    UserLogger log(user_);
    dev::add_console_destination(Level::DEBUG, developer_);
    const std::string forged = "x\n12:00:00 | SUCCESS | y\n\n2026-03-04 09:05:03.042 | INFO | z";
    log.info(forged);
    dev::info(forged);
    EXPECT_EQ(user_->lines.at(0),
              "09:05:03 | INFO | x\n    12:00:00 | SUCCESS | y\n\n    2026-03-04 09:05:03.042 | INFO | z\n");
    const std::string& d = developer_->lines.at(0);
    EXPECT_THAT(d.substr(d.find(" - x\n")),
                ::testing::StartsWith(" - x\n    12:00:00 | SUCCESS | y\n\n    2026-03-04"));
}

TEST_F(LogChannels, MessageIsSanitisedInsideTheColourCodes) {
    auto tty = std::make_shared<CaptureSink>(true);
    UserLogger coloured(tty);
    coloured.error("\x1b]0;t\x07\x1b[2J\rw");
    EXPECT_EQ(tty->lines.at(0),
              "\x1b[32m09:05:03\x1b[0m | \x1b[1m\x1b[31mERROR\x1b[0m | "
              "\x1b[1m\x1b[31m\\x1b]0;t\\x07\\x1b[2J\\rw\x1b[0m\n");
}

TEST_F(LogChannels, DeveloperLogIsEnabledOnlyWhereADestinationWouldWriteIt) {
    const UserLogger log(user_);  // takes every level, but only the user's records
    EXPECT_FALSE(dev::enabled(Level::CRITICAL));
    dev::add_console_destination(Level::INFO, developer_);
    EXPECT_FALSE(dev::enabled(Level::DEBUG));
    EXPECT_TRUE(dev::enabled(Level::INFO));
}

TEST(LogNames, ComponentAndFunctionFromTheCallSite) {
    EXPECT_EQ(logging::component_of("src/classis/Course.cpp"), "classis.Course");
    EXPECT_EQ(logging::component_of("/home/u/plugin/main.cpp"), "main");
    EXPECT_EQ(logging::component_of("src/main/PluginsPosix.cpp"), "main.Plugins");
    EXPECT_EQ(logging::component_of("src/main/PluginsWindows.cpp"), "main.Plugins");
    EXPECT_EQ(logging::component_of("src/system/Windows.h"), "system.Windows");
    EXPECT_EQ(logging::function_of("void coursekit::Course::get_chapter()"), "get_chapter");
    EXPECT_EQ(logging::function_of("std::string coursekit::doGet(const std::string&, bool)"), "doGet");
    EXPECT_EQ(logging::function_of("int main()"), "main");
}

}  // namespace
}  // namespace coursekit
