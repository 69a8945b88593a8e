// The user's sentence for a failed request names the host, never what the URL carries before it.
#include "net/TransferError.h"
#include "net/UrlText.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace coursekit {
namespace {
using ::testing::HasSubstr;
using ::testing::Not;

TEST(FailureText, NamesTheHostAndPortButNotTheUserPartOfTheUrl) {
    const TransferError refused(FailureKind::refused, "refused");
    const std::string text =
        failure_for_user(refused, "https://student:secret@h.example:8443/x?y", std::nullopt, nullptr);
    EXPECT_THAT(text, HasSubstr("（主机 h.example:8443"));
    EXPECT_THAT(text, Not(HasSubstr("secret")));
    EXPECT_THAT(text, Not(HasSubstr("student")));
}

// The developer log's form of a text with URLs in it: the user part masked, all else as it was.
TEST(UrlForLog, MasksTheUserPartOfEveryUrlAndNothingElse) {
    const std::pair<const char*, const char*> cases[] = {
        {"https://alice:S3cretPw@h.example:8443/x?y", "https://******@h.example:8443/x?y"},
        {"https://alice@h.example/", "https://******@h.example/"},
        {"http://a:b@c@h.example/p", "http://******@h.example/p"},  // whichever @ a parser takes
        {"Get Url https://u:p@h/x Error\n Url: https://u:p@h/x\nStatus: 404",
         "Get Url https://******@h/x Error\n Url: https://******@h/x\nStatus: 404"},
        {"https://h.example/p@q?mail=a@b#c@d", "https://h.example/p@q?mail=a@b#c@d"},  // not a user part
        {"mail a@b.example, see https://h.example/", "mail a@b.example, see https://h.example/"},
    };
    for (const auto& [text, logged] : cases) EXPECT_EQ(url_for_log(text), logged) << text;
}

}  // namespace
}  // namespace coursekit
