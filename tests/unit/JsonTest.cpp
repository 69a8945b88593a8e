// The JSON answer readers on answers nested without end: a clear refusal, never a crash.
#include "classis/Readers.h"
#include "pages/Json.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>

namespace coursekit {
namespace {

std::string arrays(int depth) { return std::string(depth, '[') + std::string(depth, ']'); }

std::string objects(int depth) {
    std::string out;
    for (int i = 0; i < depth; ++i) out += "{\"a\":";
    return out + "1" + std::string(depth, '}');
}

struct Reader {
    const char* name;
    std::function<void(const std::string&)> read;
    std::string before, after;  // around the deep value, where the reader looks
    const char* what;           // how its errors name the answer
    friend void PrintTo(const Reader& r, std::ostream* os) { *os << r.name; }
};

class DeepAnswer : public ::testing::TestWithParam<Reader> {};

TEST_P(DeepAnswer, IsRefusedNamingTheAnswer) {
    const Reader& r = GetParam();
    for (const std::string& deep : {arrays(100'000), objects(100'000)}) {
        try {
            r.read(r.before + deep + r.after);
            ADD_FAILURE() << "read";
        } catch (const std::runtime_error& e) {
            EXPECT_EQ(std::string(e.what()), std::string(r.what) + "嵌套超过 64 层，不予读取");
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Readers, DeepAnswer,
                         ::testing::Values(Reader{"LoginName", [](const std::string& a) { readers::login_answer(a); },
                                                  "{\"status\":true,\"name\":", "}", "登录应答"},
                                           Reader{"VisitCount", [](const std::string& a) { readers::visit_count(a); },
                                                  "{\"total\":", "}", "学习次数 的应答"},
                                           Reader{"Progress", [](const std::string& a) { readers::progress(a); },
                                                  "{\"data\":{\"results\":", "}}", "任务进度 的应答"}),
                         [](const auto& info) { return info.param.name; });

TEST(BoundedJson, AcceptsTheBoundAndRefusesOneLevelMore) {
    for (const auto& shape : {arrays, objects}) {
        const nlohmann::json value = parse_json(shape(json_max_depth), "答案");
        EXPECT_FALSE(value.dump().empty());
        EXPECT_THROW(parse_json(shape(json_max_depth + 1), "答案"), std::runtime_error);
    }
    EXPECT_EQ(parse_json(" 7 ", "答案"), 7);
}

TEST(BoundedJson, TextThatIsNotJsonNamesTheAnswer) {
    try {
        parse_json("{\"total\": 12, \"li", "学习次数 的应答");
        FAIL() << "parsed";
    } catch (const std::runtime_error& e) {
        EXPECT_THAT(e.what(), ::testing::StartsWith("学习次数 的应答不是 JSON: "));
    }
}

}  // namespace
}  // namespace coursekit
