#include "Pages.h"

#include <coursekit/utils.h>

#include <fstream>
#include <memory>
#include <mutex>
#include <random>
#include <sstream>

namespace coursekit::local {
namespace {

std::string escape(const std::string& s) {
    std::string out;
    for (char c : s) {
        switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '"': out += "&quot;"; break;
            case '\'': out += "&#39;"; break;
            default: out += c;
        }
    }
    return out;
}

void chapter_items(std::string& out, const std::vector<Chapter>& chapters) {
    out += "<ul>";
    for (const auto& c : chapters) {
        out += "<li><div";
        if (!c.knowledge_id.empty()) out += " onclick=\"toOld('100', '" + escape(c.knowledge_id) + "', '200')\"";
        out += "><div class=\"chapter_item\"><div class=\"catalog_name newCatalog_name\"><a class=\"clicktitle\">" +
               escape(c.title) + "</a></div>";
        if (c.tasks >= 0)
            out +=
                "<div class=\"catalog_task\"><input type=\"hidden\" value=\"" + std::to_string(c.tasks) + "\"/></div>";
        out += "</div></div>";
        if (!c.children.empty()) chapter_items(out, c.children);
        out += "</li>";
    }
    out += "</ul>";
}

struct State {
    Catalogue catalogue;
    std::mutex mutex;
    std::map<std::string, std::size_t> sessions;  // vc3 value -> account index
    int next = 1;
    // Tokens of another server's run must not collide with this run's.
    std::string run_mark = std::to_string(std::random_device{}() % 900000 + 100000);

    std::string new_session(std::size_t account) {
        std::lock_guard lock(mutex);
        std::string token = "session" + run_mark + std::to_string(next++);
        sessions[token] = account;
        if (!catalogue.session_file.empty()) {
            std::ofstream(catalogue.session_file, std::ios::app)
                << token << ' ' << catalogue.accounts[account].username << '\n';
        }
        return token;
    }

    void load_sessions() {
        if (catalogue.session_file.empty()) return;
        std::ifstream in(catalogue.session_file);
        for (std::string token, username; in >> token >> username;) {
            for (std::size_t i = 0; i < catalogue.accounts.size(); ++i)
                if (catalogue.accounts[i].username == username) sessions[token] = i;
        }
    }
};

std::optional<std::string> cookie_value(const Request& r, const std::string& name) {
    const auto header = r.header("Cookie");
    if (!header) return std::nullopt;
    std::stringstream parts(*header);
    for (std::string part; std::getline(parts, part, ';');) {
        while (!part.empty() && part.front() == ' ') part.erase(0, 1);
        if (part.starts_with(name + "=")) return part.substr(name.size() + 1);
    }
    return std::nullopt;
}

const Account* signed_in(State& s, const Request& r) {
    const auto token = cookie_value(r, "vc3");
    if (!token) return nullptr;
    std::lock_guard lock(s.mutex);
    const auto it = s.sessions.find(*token);
    return it == s.sessions.end() ? nullptr : &s.catalogue.accounts[it->second];
}

const CourseData* course_of(const Account& a, const Request& r) {
    const auto id = r.query("courseid");
    for (const auto& c : a.courses)
        if (id && c.course_id == *id && r.query("clazzid") == c.class_id && r.query("cpi") == c.cpi) return &c;
    return nullptr;
}

std::string form_field(const std::string& body, const std::string& key) {
    Request fake;
    fake.target = "/?" + body;
    return fake.query(key).value_or("");
}

}  // namespace

std::string json_text(const std::string& s) {
    std::string out = "\"";
    for (char c : s) out += c == '"' ? std::string("\\\"") : c == '\\' ? std::string("\\\\") : std::string(1, c);
    return out + "\"";
}

std::string course_list_page(const Account& account, const Server& server) {
    std::string out = "<html><head><meta charset=\"utf-8\"><title>课程</title></head><body><ul id=\"courseList\">";
    for (const auto& c : account.courses) {
        const std::string link =
            server.url(server.hosts().course(), "/mooc2-ans/mycourse/stu?courseid=" + c.course_id +
                                                    "&clazzid=" + c.class_id + "&cpi=" + c.cpi + "&ut=s");
        out += "<li class=\"course\"><div class=\"course-cover\"><input type=\"hidden\" class=\"courseId\" value=\"" +
               c.course_id + "\"/><input type=\"hidden\" class=\"clazzId\" value=\"" + c.class_id + "\"/>";
        if (!c.open) out += "<a class=\"not-open-tip\">课程未开放</a>";
        out += "</div><div class=\"course-info\"><h3><a href=\"" + escape(link) + "\"><span title=\"" + escape(c.name) +
               "\">" + escape(c.name) + "</span></a></h3><p class=\"line2 color3\" title=\"" + escape(c.teacher) +
               "\">" + escape(c.teacher) + "</p></div></li>";
    }
    return out + "</ul></body></html>";
}

std::string chapter_page(const CourseData& course, const std::string& block_class) {
    std::string out = "<html><head><meta charset=\"utf-8\"></head><body><div class=\"" + escape(block_class) +
                      "\"><div class=\"head\"><h2>已完成任务点: <span>" + std::to_string(course.finished) +
                      "</span></h2></div><div class=\"list\"><div class=\"chapter_td\">";
    for (const auto& u : course.units) {
        out += "<div class=\"chapter_unit\"><div><div><div class=\"catalog_name newCatalog_name\"><a><span> " +
               escape(u.title) + " </span></a></div></div></div><div>";
        chapter_items(out, u.chapters);
        out += "</div></div>";
    }
    return out + "</div></div></div></body></html>";
}

void install_pages(Server& server, Catalogue catalogue) {
    auto state = std::make_shared<State>();
    state->catalogue = std::move(catalogue);
    state->load_sessions();
    const Hosts h = server.hosts();
    const std::string domain = h.domain;

    server.on(h.passport(), "/login", [state, domain](const Request& r) {
        const std::string uname = form_field(r.body, "uname");
        const std::string password = form_field(r.body, "password");
        for (std::size_t i = 0; i < state->catalogue.accounts.size(); ++i) {
            const auto& a = state->catalogue.accounts[i];
            if (a.username != uname || encrypt_des(a.password, state->catalogue.login_key) != password) continue;
            const std::string token = state->new_session(i);
            Answer ok = Answer::json("{\"status\":true,\"name\":" + json_text(a.name) + "}");
            for (const std::string& c : {"_uid=" + a.uid, std::string("fid=314"), "vc3=" + token})
                ok.set_cookies.push_back(c + "; Domain=" + domain + "; Path=/");
            return ok;
        }
        return Answer::json("{\"status\":false,\"msg2\":\"用户名或密码错误\"}");
    });

    server.on(h.personal_space(), "/base/settings", [state, &server](const Request& r) {
        if (signed_in(*state, r)) return Answer::html("<html><body>账号设置</body></html>");
        return Answer::redirect(server.url(server.hosts().passport(), "/login"));
    });

    server.on(h.course(), "/mooc2-ans/visit/courses/list", [state, &server](const Request& r) {
        const Account* a = signed_in(*state, r);
        if (!a) return Answer::redirect(server.url(server.hosts().passport(), "/login"));
        if (a->course_list_status != 200)
            return Answer::html("<html><body>服务器繁忙</body></html>", a->course_list_status);
        return Answer::html(course_list_page(*a, server));
    });

    server.on(h.course(), "/mooc2-ans/mycourse/studentcourse", [state, h, &server](const Request& r) {
        const Account* a = signed_in(*state, r);
        const CourseData* c = a ? course_of(*a, r) : nullptr;
        if (!c) return Answer::html("no such course", 404);
        std::string page = chapter_page(*c, state->catalogue.chapter_block_class);
        page.insert(page.find("<body>"), "<script src=\"" +
                                             server.url(h.study_log(), "/log/setlog?personid=" + a->uid + "&courseId=" +
                                                                           c->course_id + "&classId=" + c->class_id) +
                                             "\"></script>\n");
        return Answer::html(page);
    });

    server.on(h.statistics(), "/study-data/index", [state](const Request& r) {
        const Account* a = signed_in(*state, r);
        const CourseData* c = a ? course_of(*a, r) : nullptr;
        if (!c) return Answer::html("no such course", 404);
        return Answer::html("<html><head><script>\nvar jobEnc = '" + c->job_enc +
                            "';\n</script></head><body></body></html>");
    });

    server.on(h.statistics(), "/stat2/study-pv/chart", [state](const Request& r) {
        const Account* a = signed_in(*state, r);
        Request as_query = r;
        as_query.target = "/?" + r.body;
        const CourseData* c = a ? course_of(*a, as_query) : nullptr;
        if (!c) return Answer::json("{\"error\":\"no such course\"}");
        return Answer::json("{\"total\":" + std::to_string(c->visits) + ",\"list\":[]}");
    });

    server.on(h.statistics(), "/stat2/task/s/index", [state](const Request& r) {
        const Account* a = signed_in(*state, r);
        const CourseData* c = a ? course_of(*a, r) : nullptr;
        if (!c || r.query("pEnc") != c->job_enc) return Answer::html("forbidden", 403);
        std::ostringstream acc;
        acc << c->accumulated;
        return Answer::html("<html><body><div class=\"fl min\">累计 <span>" + acc.str() +
                            "</span> 分钟</div><p>总时长 " + std::to_string(c->total_minutes) +
                            " 分钟</p></body></html>");
    });

    server.on(h.statistics(), "/stat2/task/s/progress/detail", [state](const Request& r) {
        const Account* a = signed_in(*state, r);
        const CourseData* c = a ? course_of(*a, r) : nullptr;
        if (!c || r.query("pEnc") != c->job_enc) return Answer::json("{\"error\":\"forbidden\"}");
        return Answer::json("{\"data\":{\"page\":1,\"results\":" + c->progress_json + "}}");
    });
}

}  // namespace coursekit::local
