// The platform's real pages, built from a catalogue: login form, session check, course list,
// chapter pages, the study page and the statistics pages.
#pragma once

#include "Platform.h"

#include <filesystem>
#include <string>
#include <vector>

namespace coursekit::local {

struct Chapter {
    std::string title;
    std::string knowledge_id;  // empty: locked
    int tasks = -1;            // -1: the page shows no task count
    std::vector<Chapter> children;
};

struct Unit {
    std::string title;
    std::vector<Chapter> chapters;
};

struct CourseData {
    std::string course_id, class_id, cpi, name, teacher;
    bool open = true;
    std::vector<Unit> units;
    int finished = 0;
    long visits = 0;
    double accumulated = 0;  // minutes studied
    int total_minutes = 0;
    std::string job_enc;
    std::string progress_json = "[]";  // the results list of the first progress page
};

struct Account {
    std::string username, password, name, uid;
    std::vector<CourseData> courses;
    int course_list_status = 200;  // another status: the course list page fails with it
};

struct Catalogue {
    std::string login_key = demo_login_key;
    std::string chapter_block_class = "chapterBlock";
    std::vector<Account> accounts;
    // Where sessions are kept so that they outlive the server; empty: in memory only.
    std::filesystem::path session_file;
};

// The account 13800138000 / demo1234 with four courses that share one chapter tree: the
// fixture of the tests.
Catalogue test_catalogue();
// The same account with eight courses of their own, for the demo.
Catalogue demo_catalogue();

// Installs the pages of `catalogue` on `server`. A successful sign-in sets the cookies _uid,
// fid and vc3 for the parent domain; vc3 is the session that the other pages check.
void install_pages(Server& server, Catalogue catalogue);

// `s` as a JSON string literal.
std::string json_text(const std::string& s);

std::string course_list_page(const Account& account, const Server& server);
std::string chapter_page(const CourseData& course, const std::string& block_class);

}  // namespace coursekit::local
