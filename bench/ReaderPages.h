// The local platform in-process with a catalogue of N courses or of one course with N chapters,
// signed in, and the pages the readers read, fetched once as the request layer decodes them.
#pragma once

#include "Pages.h"
#include "net/RequestLayer.h"
#include "service/ServiceSettings.h"
#include "session/Session.h"

#include <coursekit/classis/User.h>
#include <coursekit/utils.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

namespace coursekit::bench {

inline local::Catalogue catalogue(int courses, int chapters) {
    local::Catalogue cat = local::test_catalogue();
    auto& account = cat.accounts[0];
    const local::CourseData model = account.courses[0];
    account.courses.clear();
    for (int i = 0; i < courses; ++i) {
        local::CourseData c = model;
        c.course_id = std::to_string(1000 + i);
        c.name = "课程 " + std::to_string(i);
        if (i == 0) {
            c.units.assign(1, {"单元", {}});
            for (int k = 0; k < chapters; ++k)
                c.units[0].chapters.push_back({"第 " + std::to_string(k) + " 节", "k" + std::to_string(k), k % 5, {}});
        }
        account.courses.push_back(std::move(c));
    }
    return cat;
}

// A folder of this process's own, removed at the end.
struct Folder {
    std::filesystem::path path =
        std::filesystem::temp_directory_path() / ("coursekit-bench-readers-" + std::to_string(::getpid()));
    Folder() { std::filesystem::create_directories(path); }
    Folder(const Folder&) = delete;
    Folder& operator=(const Folder&) = delete;
    ~Folder() {
        std::error_code ignored;
        std::filesystem::remove_all(path, ignored);
    }
};

struct Fixture {
    Folder folder;
    const std::filesystem::path& dir = folder.path;
    local::Server server{dir / "certs"};
    std::optional<User> user;

    explicit Fixture(int courses, int chapters) {
        local::install_pages(server, catalogue(courses, chapters));
        std::ofstream(dir / "platform.yml") << server.platform_yml();
        logging::Facility::instance().remove_all();
        Session::process().start_requests(
            RequestLayer::make(settings::Request{}, load_service_settings(dir / "platform.yml")));
        user.emplace("13800138000", "demo1234");
        user->getCourse();
    }
    ~Fixture() { Session::process().end_requests(); }
};

inline std::string course_list_page(Fixture& f) {
    const auto& p = platform();
    return *doGet("https://" + p.hosts.course +
                      "/mooc2-ans/visit/courses/list?v=1675234609566&rss=1&start=0&size=500&catalogId=0&" +
                      p.course_list_filter_key + "=0&searchname=",
                  f.user->headers);
}

inline std::string chapter_page(const Course& c) {
    return *doGet("https://" + platform().hosts.course + "/mooc2-ans/mycourse/studentcourse?courseid=" + c.course_id +
                      "&clazzid=" + c.class_id + "&cpi=" + c.cpi + "&ut=s&t=1",
                  c.headers);
}

// The time page of the course, as the statistics reader reads it.
inline std::string time_page(Course& c) {
    const auto& p = platform();
    return *doGet("https://" + p.hosts.statistics + "/stat2/task/s/index?courseid=" + c.course_id + "&cpi=" + c.cpi +
                      "&clazzid=" + c.class_id + "&ut=s&pEnc=" + c.jobEnc() + "&",
                  c.headers);
}

}  // namespace coursekit::bench
