// Header sets built from many entries at once: the same result as setting each in turn.
#include "values/HeaderText.h"

#include <coursekit/headers.h>

#include <gtest/gtest.h>

namespace coursekit {
namespace {

using Lines = std::vector<Headers::Entry>;

struct Joining {
    const char* name;
    Lines lines;
    Lines joined;
    friend void PrintTo(const Joining& j, std::ostream* os) { *os << j.name; }
};

class HeaderLines : public ::testing::TestWithParam<Joining> {};

TEST_P(HeaderLines, RepeatedNamesReadAsOneValueInTheFirstPlace) {
    EXPECT_EQ(joined_header_lines(GetParam().lines).entries(), GetParam().joined);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, HeaderLines,
    ::testing::Values(Joining{"Distinct", {{"B", "1"}, {"A", "2"}}, {{"B", "1"}, {"A", "2"}}},
                      Joining{"RepeatedInAnyCase",
                              {{"Vary", "a"}, {"X", "1"}, {"vary", "b"}, {"VARY", "c"}},
                              {{"Vary", "a, b, c"}, {"X", "1"}}},
                      Joining{"EmptyValuesKeepTheirPlace", {{"E", ""}, {"e", "x"}, {"e", ""}}, {{"E", ", x, "}}},
                      Joining{"None", {}, {}}),
    [](const auto& info) { return info.param.name; });

TEST(HeadersFromEntries, IsSetOfEachInTurn) {
    const Lines entries = {{"Accept", "a"}, {"X-One", "1"}, {"accept", "b"}, {"X-TWO", "2"}, {"x-one", "3"}};
    Headers one_by_one;
    for (const auto& [name, value] : entries) one_by_one.set(name, value);
    EXPECT_EQ(Headers(entries), one_by_one);
    EXPECT_EQ(Headers(entries).entries(), (Lines{{"Accept", "b"}, {"X-One", "3"}, {"X-TWO", "2"}}));
}

// Tens of thousands of distinct names, as a hostile answer may send, take one pass.
TEST(HeadersFromEntries, ManyDistinctNamesAreAllKeptInOrder) {
    Lines lines;
    for (int i = 0; i < 50'000; ++i) lines.emplace_back("h" + std::to_string(i), "v");
    const Headers joined = joined_header_lines(lines);
    ASSERT_EQ(joined.size(), lines.size());
    EXPECT_EQ(joined.entries().front().first, "h0");
    EXPECT_EQ(joined.entries().back().first, "h49999");
}

}  // namespace
}  // namespace coursekit
