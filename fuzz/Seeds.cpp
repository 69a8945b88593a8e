// Writes the seed corpora of the fuzz targets from the local platform's real pages and answers.
#include "Pages.h"
#include "classis/Login.h"
#include "config/Seal.h"
#include "net/RequestLayer.h"
#include "service/ServiceSettings.h"
#include "session/Session.h"
#include "system/KeeperProtocol.h"

#include <coursekit/classis/User.h>
#include <coursekit/log.h>
#include <coursekit/utils.h>

#include <re2/re2.h>

#include <cstdlib>
#include <fstream>
#include <iostream>

using namespace coursekit;
namespace fs = std::filesystem;

namespace {

// What differs from one platform run to the next (its port, its folder, its session tokens) made
// the same on every run and machine, so that a fixed number of runs from these seeds with a fixed
// seed explores alike everywhere.
struct Steady {
    std::string port, folder;
    std::string operator()(std::string text) const {
        static const RE2 session("session[0-9]{6}");
        for (const auto& [from, to] : {std::pair{port, std::string(":8443")}, std::pair{folder, std::string("/seeds")}})
            for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
                text.replace(at, from.size(), to);
        RE2::GlobalReplace(&text, session, "session100000");
        return text;
    }
};

void write_seed(const fs::path& dir, const std::string& name, const std::string& text) {
    fs::create_directories(dir);
    std::ofstream(dir / name, std::ios::binary) << text;
}

std::string fetched(const std::optional<std::string>& page, const std::string& what) {
    if (!page) throw std::runtime_error("no answer for " + what);
    return *page;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::cerr << "usage: fuzz_seeds OUT_DIR SOURCE_DIR\n";
        return 2;
    }
    const fs::path out = argv[1], source = argv[2];
    const fs::path work = out / ".platform";
    logging::Facility::instance().remove_all();
    try {
        local::Server server(work / "certs");
        local::install_pages(server, local::demo_catalogue());
        const Steady steady{":" + std::to_string(server.port()), work.string()};
        const auto put = [&](const fs::path& dir, const std::string& name, const std::string& text) {
            write_seed(dir, name, steady(text));
        };
        std::ofstream(work / "platform.yml") << server.platform_yml();
        settings::Request request;
        request.glo_headers.set("User-Agent", "coursekit-seeds");
        Session::process().start_requests(RequestLayer::make(request, load_service_settings(work / "platform.yml")));
        const auto& hosts = platform().hosts;

        const auto login = doPost("https://" + hosts.passport + "/login", login_headers(platform(), "coursekit-seeds"),
                                  "uname=13800138000&password=" + encrypt_des("demo1234", local::demo_login_key));
        put(out / "json_answer", "login-ok", fetched(login, "login"));
        put(out / "json_answer", "login-refused", R"({"status":false,"msg2":"用户名或密码错误"})");
        User user("13800138000", "demo1234");
        const auto list = fetched(
            doGet("https://" + hosts.course + "/mooc2-ans/visit/courses/list?schoolClass=0", user.headers), "list");
        put(out / "course_list", "demo", list);
        put(out / "readers_agree", "list", list);
        user.getCourse();
        for (auto& c : user.course_list) {
            const std::string q = "courseid=" + c.course_id + "&clazzid=" + c.class_id + "&cpi=" + c.cpi;
            put(out / "query", c.course_id, c.url);
            put(out / "query", c.course_id + "-pair", std::string("cpi\0", 4) + c.cpi);
            const std::string chapters = fetched(
                doGet("https://" + hosts.course + "/mooc2-ans/mycourse/studentcourse?" + q, user.headers), "chapters");
            put(out / "chapter_page", c.course_id, chapters);
            put(out / "readers_agree", c.course_id + "-chapters", chapters);
            put(out / "statistics", c.course_id + "-index",
                fetched(doGet("https://" + hosts.statistics + "/study-data/index?" + q, user.headers), "index"));
            const std::string time = fetched(
                doGet("https://" + hosts.statistics + "/stat2/task/s/index?" + q + "&pEnc=" + c.jobEnc(), user.headers),
                "time");
            put(out / "statistics", c.course_id + "-time", time);
            put(out / "readers_agree", c.course_id + "-time", time);
            put(out / "json_answer", c.course_id + "-progress",
                fetched(
                    doGet("https://" + hosts.statistics + "/stat2/task/s/progress/detail?" + q + "&pEnc=" + c.jobEnc(),
                          user.headers),
                    "progress"));
            put(out / "json_answer", c.course_id + "-count",
                fetched(doPost("https://" + hosts.statistics + "/stat2/study-pv/chart", user.headers, q), "count"));
        }
        put(out / "yaml", "config",
            std::string(std::istreambuf_iterator<char>(std::ifstream(source / "config.example.yml").rdbuf()), {}));
        put(out / "yaml", "platform", server.platform_yml());
        for (const std::string line : {"1", " 2 ", "\u3000\uff13\u3000", "+0_1", "-7", "abc", "1__0", "\u0661\u0660"})
            put(out / "whole_number", "n" + std::to_string(std::hash<std::string>{}(line) % 100000), line);
        for (const auto& c : user.course_list)
            put(out / "printable", "name-" + c.course_id, c.course_name + " " + c.course_author);
        for (const std::string text :
             {"\x1b]52;c;aGk=\x07", "\x1b]0;t\x1b\\\x1b[2J\r", "a\n12:00:00 | SUCCESS | b\t\x7f",
              "\xc2\x9b\x9b\xe2\x80\xae\xe2\x81\xa9\xff", "C:\\x1b 📚 e\u0301"})
            put(out / "printable", "t" + std::to_string(std::hash<std::string>{}(text) % 100000), text);
        put(out / "seal", "clear", user.cookieStr);
        put(out / "seal", "sealed-elsewhere",
            "sealed:v1:AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA");
        // The run's messages to the keeper, one of each, and a stream of them.
        namespace k = sys::keeper;
        const std::string seal_frame = k::encode(k::Seal{user.cookieStr});
        const std::string unseal_frame = k::encode(k::Unseal{"sealed:v1:AAAA"});
        const std::string save_frame = k::encode(k::Save{server.platform_yml()});
        const std::string connect_frame = k::encode(k::Connect{hosts.course, 443, 10'000});
        put(out / "keeper", "seal", seal_frame);
        put(out / "keeper", "unseal", unseal_frame);
        put(out / "keeper", "save", save_frame);
        put(out / "keeper", "connect", connect_frame);
        put(out / "keeper", "listener", k::encode(k::Listener{40123}));
        put(out / "keeper", "answer", k::encode(k::Answer{false, k::Refusal::door, "refused"}));
        put(out / "keeper", "stream", seal_frame + connect_frame + k::encode(k::Listener{40123}) + unseal_frame);
        Session::process().end_requests();
    } catch (const std::exception& e) {
        std::cerr << "fuzz_seeds: " << e.what() << "\n";
        return 1;
    }
    fs::remove_all(work);
    return 0;
}
