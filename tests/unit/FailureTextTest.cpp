// The user's sentence for a failed request names the host, never what the URL carries before it.
#include "utils/TransferError.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace coursekit {
namespace {
using ::testing::HasSubstr;
using ::testing::Not;

TEST(FailureText, NamesTheHostAndPortButNotTheUserPartOfTheUrl) {
    const TransferError refused(FailureKind::refused, "refused");
    const std::string text = failure_for_user(refused, "https://student:secret@h.example:8443/x?y", std::nullopt);
    EXPECT_THAT(text, HasSubstr("（主机 h.example:8443"));
    EXPECT_THAT(text, Not(HasSubstr("secret")));
    EXPECT_THAT(text, Not(HasSubstr("student")));
}

}  // namespace
}  // namespace coursekit
