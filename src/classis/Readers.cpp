// The readers of what the platform answers, each on any text, apart from the requests that fetch it.
#include "Readers.h"

#include "PageText.h"
#include "pages/Html.h"
#include "pages/Json.h"

#include <coursekit/classis/SelfException.h>
#include <coursekit/log.h>

#include <re2/re2.h>

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <stdexcept>

namespace coursekit {
namespace {

bool truthy(const nlohmann::json& v) {
    if (v.is_null()) return false;
    if (v.is_boolean()) return v.get<bool>();
    if (v.is_number()) return v.get<double>() != 0;
    // json::empty() is false for every string: a string is one value to it
    if (v.is_string()) return !v.get_ref<const std::string&>().empty();
    if (v.is_array() || v.is_object()) return !v.empty();
    return true;
}

std::string text_of(const nlohmann::json& v) {
    return v.is_string() ? v.get<std::string>() : v.is_null() ? "" : v.dump();
}

double decimal_number(const std::string& text, std::string_view what) {
    static const RE2 pattern("\\s*([-+]?(?:[0-9]+(?:\\.[0-9]*)?|\\.[0-9]+)(?:[eE][-+]?[0-9]+)?)\\s*");
    std::string number;
    if (!RE2::FullMatch(text, pattern, &number))
        throw std::runtime_error(std::string(what) + " 不是数字: \"" + text + "\"");
    // from_chars, not stod: a value out of range is this message, not the library's one word.
    std::string_view digits = number;
    if (digits.starts_with('+')) digits.remove_prefix(1);
    double value = 0;
    const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    if (ec == std::errc::result_out_of_range)
        throw std::runtime_error(std::string(what) + " 超出范围: \"" + text + "\"");
    if (ec != std::errc{} || end != digits.data() + digits.size())
        throw std::runtime_error(std::string(what) + " 不是数字: \"" + text + "\"");
    return value;
}

// A whole number: optional sign and digits, blanks (space, tab, line ends, form feed) around them.
long long whole_number(std::string_view text, std::string_view what) {
    constexpr std::string_view blanks = " \t\n\f\r";
    std::string_view number = text;
    number.remove_prefix(std::min(number.find_first_not_of(blanks), number.size()));
    number = number.substr(0, number.find_last_not_of(blanks) + 1);
    std::string_view digits = number;
    if (digits.starts_with('+') || digits.starts_with('-')) digits.remove_prefix(1);
    if (digits.empty() || digits.find_first_not_of("0123456789") != std::string_view::npos)
        throw std::runtime_error(std::string(what) + " 不是整数: \"" + std::string(text) + "\"");
    if (number.starts_with('+')) number.remove_prefix(1);  // from_chars takes a minus only
    long long value = 0;
    if (std::from_chars(number.data(), number.data() + number.size(), value).ec != std::errc{})
        throw std::runtime_error(std::string(what) + " 超出范围: \"" + std::string(text) + "\"");
    return value;
}

std::string chapter_list_text(const std::vector<ChapterItem>& items) {
    std::string out = "[";
    for (const auto& i : items)
        out += (out.size() > 1 ? ", " : "") + std::string("{name: ") + i.name + ", depth: " + std::to_string(i.depth) +
               ", knowledge_id: " + i.knowledge_id + ", job_count: " + std::to_string(i.job_count) +
               ", available: " + (i.available ? "true" : "false") + "}";
    return out + "]";
}

// What XPath's single answer gives for a value met `count` times: the value when it was met
// once, the empty text otherwise.
struct Single {
    int count = 0;
    std::string value;
    void add(std::string_view v) {
        if (count++ == 0) value = v;
    }
    void extend(std::string_view piece) {  // the rest of the first text node
        if (count == 1) value += piece;
    }
    const std::string& get() const {
        static const std::string none;
        return count == 1 ? value : none;
    }
    std::string take() { return count == 1 ? std::move(value) : std::string(); }
};

// The text nodes that are children of one kind of element: each piece that starts a node is
// another node.
void text_child(Single& into, std::string_view piece, bool continues) {
    if (continues)
        into.extend(piece);
    else
        into.add(piece);
}

// -- the course list: //ul[@id='courseList']/li, and per item six paths under div[1] and div[2]

class CourseListScan final : public HtmlHandler {
public:
    struct Item {
        Single link, id, clazz, name, teacher;
        int closed = 0;
    };
    std::vector<Item> items;

    void open(std::string_view name, HtmlAttributes a) override {
        Frame& parent = frames_.empty() ? outside_ : frames_.back();
        Frame f{Role::none, parent.item, 0};
        std::string_view v;
        switch (parent.role) {
            case Role::list:
                if (name == "li") {
                    f.role = Role::item;
                    f.item = static_cast<int>(items.size());
                    items.emplace_back();
                }
                break;
            case Role::item:
                if (name == "div") {
                    ++parent.divs;
                    f.role = parent.divs == 1 ? Role::div1 : parent.divs == 2 ? Role::div2 : Role::none;
                }
                break;
            case Role::div1:
                if (name == "input" && a.find("value", v)) {
                    if (a.equals("class", "courseId")) items[f.item].id.add(v);
                    if (a.equals("class", "clazzId")) items[f.item].clazz.add(v);
                } else if (name == "a" && a.equals("class", "not-open-tip")) {
                    ++items[f.item].closed;
                }
                break;
            case Role::div2:
                if (name == "h3") f.role = Role::h3;
                if (name == "p" && a.equals("class", "line2 color3") && a.find("title", v))
                    items[f.item].teacher.add(v);
                break;
            case Role::h3:
                if (name == "a") {
                    f.role = Role::link;
                    if (a.find("href", v)) items[f.item].link.add(v);
                }
                break;
            case Role::link:
                if (name == "span" && a.find("title", v)) items[f.item].name.add(v);
                break;
            case Role::none: break;
        }
        if (name == "ul" && a.equals("id", "courseList")) f.role = Role::list;
        frames_.push_back(f);
    }
    void close() override { frames_.pop_back(); }
    void text(std::string_view, bool) override {}

private:
    enum class Role : std::uint8_t { none, list, item, div1, div2, h3, link };
    struct Frame {
        Role role;
        int item;  // the item it is inside
        int divs;  // div children so far
    };
    std::vector<Frame> frames_;
    Frame outside_{Role::none, -1, 0};
};

// -- the chapter page: the one block, its units, and the chapters of each, nested

class ChapterScan final : public HtmlHandler {
public:
    struct Chapter {
        int depth;
        Single handler, title, tasks;
    };
    struct Unit {
        Single title;
        std::vector<Chapter> chapters;  // in document order, which is the reading's pre-order
    };
    int roots = 0;
    Single finished;
    std::vector<Unit> units;

    explicit ChapterScan(const std::string& block_class) : block_class_(block_class) {}

    void open(std::string_view name, HtmlAttributes a) override {
        Frame& parent = frames_.empty() ? outside_ : frames_.back();
        Frame f{Role::none, 0, parent.chapter, 0};
        const bool div = name == "div";
        if (div && a.equals("class", block_class_) && roots++ == 0) f.role = Role::root;
        if (roots == 1 && parent.role != Role::none) place(parent, f, name, div, a);
        if (f.flags & in_title) ++title_depth_;
        frames_.push_back(f);
    }
    void close() override {
        if (frames_.back().flags & in_title) --title_depth_;
        frames_.pop_back();
    }
    void text(std::string_view piece, bool continues) override {
        if (title_depth_ > 0) units.back().chapters[title_of_].title.extend(piece);
        switch (frames_.back().role) {
            case Role::mission_span: text_child(finished, piece, continues); break;
            case Role::unit_span: text_child(units.back().title, piece, continues); break;
            default: break;
        }
    }

private:
    enum class Role : std::uint8_t {
        none,
        root,
        r_div1,
        r_h2,
        mission_span,
        r_div2,
        td,
        unit,
        u_div1,
        u_div11,
        u_name,
        u_link,
        unit_span,
        u_div2,
        u_list,
        chapter,
        chapter_part
    };
    // Where an element under a chapter stands: the paths ./div/@onclick,
    // ./div/div/div[@class='catalog_name newCatalog_name']/a[@class='clicktitle'],
    // ./div[1]/div[1]/div[@class='catalog_task']/input/@value and ./ul/li.
    enum Flag : std::uint8_t { t1 = 1, t2 = 2, t3 = 4, in_title = 8, k1 = 16, k2 = 32, k3 = 64, sub_list = 128 };
    struct Frame {
        Role role;
        std::uint8_t flags;
        int chapter;  // the chapter it is inside, in the last unit
        int divs;     // div children so far
    };

    void place(Frame& parent, Frame& f, std::string_view name, bool div, HtmlAttributes a) {
        const int nth = div ? ++parent.divs : 0;
        switch (parent.role) {
            case Role::root: f.role = nth == 1 ? Role::r_div1 : nth == 2 ? Role::r_div2 : Role::none; break;
            case Role::r_div1: f.role = name == "h2" ? Role::r_h2 : Role::none; break;
            case Role::r_h2: f.role = name == "span" ? Role::mission_span : Role::none; break;
            case Role::r_div2: f.role = div && a.equals("class", "chapter_td") ? Role::td : Role::none; break;
            case Role::td:
                if (div && a.equals("class", "chapter_unit")) {
                    f.role = Role::unit;
                    units.emplace_back();
                }
                break;
            case Role::unit: f.role = nth == 1 ? Role::u_div1 : nth == 2 ? Role::u_div2 : Role::none; break;
            case Role::u_div1: f.role = nth == 1 ? Role::u_div11 : Role::none; break;
            case Role::u_div11:
                f.role = div && a.equals("class", "catalog_name newCatalog_name") ? Role::u_name : Role::none;
                break;
            case Role::u_name: f.role = name == "a" ? Role::u_link : Role::none; break;
            case Role::u_link: f.role = name == "span" ? Role::unit_span : Role::none; break;
            case Role::u_div2: f.role = name == "ul" ? Role::u_list : Role::none; break;
            case Role::u_list:
                if (name == "li") start_chapter(f, 0);
                break;
            case Role::chapter:
            case Role::chapter_part: place_in_chapter(parent, f, name, div, nth, a); break;
            default: break;
        }
    }
    void start_chapter(Frame& f, int depth) {
        f.role = Role::chapter;
        auto& chapters = units.back().chapters;
        f.chapter = static_cast<int>(chapters.size());
        chapters.push_back(Chapter{depth, {}, {}, {}});
    }
    void place_in_chapter(const Frame& parent, Frame& f, std::string_view name, bool div, int nth, HtmlAttributes a) {
        Chapter& chapter = units.back().chapters[f.chapter];
        std::string_view v;
        std::uint8_t flags = 0;
        if (parent.role == Role::chapter) {
            if (div) {
                flags |= t1 | (nth == 1 ? k1 : 0);
                if (a.find("onclick", v)) chapter.handler.add(v);
            } else if (name == "ul") {
                flags |= sub_list;
            }
        } else if (parent.flags & sub_list) {
            if (name == "li") return start_chapter(f, chapter.depth + 1);
        } else if (div) {
            if (parent.flags & t1) flags |= t2;
            if (parent.flags & t2 && a.equals("class", "catalog_name newCatalog_name")) flags |= t3;
            if (parent.flags & k1 && nth == 1) flags |= k2;
            if (parent.flags & k2 && a.equals("class", "catalog_task")) flags |= k3;
        } else if (name == "a" && parent.flags & t3 && a.equals("class", "clicktitle")) {
            if (chapter.title.count++ == 0) {
                flags |= in_title;
                title_of_ = f.chapter;
            }
        } else if (name == "input" && parent.flags & k3 && a.find("value", v)) {
            chapter.tasks.add(v);
        }
        if (parent.flags & in_title) flags |= in_title;
        f.flags = flags;
        f.role = flags ? Role::chapter_part : Role::none;
    }

    const std::string& block_class_;
    std::vector<Frame> frames_;
    Frame outside_{Role::none, 0, -1, 0};
    int title_depth_ = 0;  // open elements of the first title of a chapter, whose text it gathers
    int title_of_ = -1;
};

// -- the time page: //div[@class='fl min']/span/text()

class StudyTimeScan final : public HtmlHandler {
public:
    Single accumulated;

    void open(std::string_view name, HtmlAttributes a) override {
        const Role parent = roles_.empty() ? Role::none : roles_.back();
        Role r = Role::none;
        if (name == "div" && a.equals("class", "fl min"))
            r = Role::block;
        else if (parent == Role::block && name == "span")
            r = Role::span;
        roles_.push_back(r);
    }
    void close() override { roles_.pop_back(); }
    void text(std::string_view piece, bool continues) override {
        if (roles_.back() == Role::span) text_child(accumulated, piece, continues);
    }

private:
    enum class Role : std::uint8_t { none, block, span };
    std::vector<Role> roles_;
};

}  // namespace

namespace readers {

namespace parts {

std::optional<Course> course_item(std::string link, std::string course_id, std::string class_id, std::string name,
                                  std::string teacher, bool closed, const SharedHeaders& headers) {
    if (!link.starts_with("http")) return std::nullopt;
    Course course(std::move(course_id), std::move(class_id), std::move(link), std::move(name), std::move(teacher), "",
                  headers, !closed);
    if (dev::enabled(logging::Level::DEBUG)) dev::debug("Add course:\n" + course.str());
    return course;
}

ChapterItem chapter_item(std::string_view handler, std::string_view title, std::string_view tasks, int depth) {
    // the knowledge id is the fourth piece of the handler between single quotes
    std::string_view knowledge_id;
    if (!handler.empty()) {
        std::size_t start = 0;
        for (int quotes = 0; quotes < 3; ++quotes) {
            const auto quote = handler.find('\'', start);
            if (quote == std::string_view::npos)
                throw std::runtime_error("章节的点击处理中引号不足三个: " + std::string(handler));
            start = quote + 1;
        }
        knowledge_id = handler.substr(start, handler.find('\'', start) - start);
    }
    const std::string_view lock = knowledge_id.empty() ? "🔒 " : "";
    const std::string_view name = trimmed_unicode(title);
    ChapterItem item;
    item.name.reserve(lock.size() + name.size());
    item.name.append(lock).append(name);
    item.depth = depth;
    item.knowledge_id = knowledge_id;
    item.job_count = tasks.empty() ? 0 : whole_number(tasks, "章节任务数");
    item.available = !knowledge_id.empty();
    return item;
}

void chapter_start(Course& course, const std::string& finished, bool root_found, const std::string& block_class) {
    course.mission_all = 0;
    course.mission_fn = finished;
    dev::info("mission_finished/mission_all: " + finished + "/" + std::to_string(course.mission_all));
    if (!root_found)
        throw std::runtime_error("课程 " + course.course_name + " 的章节页中没有唯一的章节区块 (class=\"" +
                                 block_class + "\")");
}

void chapter_unit(Course& course, const std::string& title) {
    if (dev::enabled(logging::Level::DEBUG)) dev::debug(chapter_list_text(course.child_chapter_list));
    course.chapter_list.push_back({title, std::move(course.child_chapter_list)});
    course.child_chapter_list.clear();
}

std::pair<double, double> study_times(bool found, const std::string& accumulated, const std::string& page,
                                      const std::string& course) {
    if (!found) throw std::runtime_error("课程 " + course + " 的学习时长页中没有唯一的累计时长");
    static const RE2 total_pattern("总时长 (\\d+)");
    std::string total;
    if (!RE2::PartialMatch(page, total_pattern, &total))
        throw std::runtime_error("课程 " + course + " 的学习时长页中没有总时长");
    return {decimal_number(accumulated, "累计时长"), decimal_number(total, "总时长")};
}

}  // namespace parts

void course_list(std::string_view page, std::string_view what, const SharedHeaders& headers,
                 std::vector<Course>& into) {
    CourseListScan scan;
    scan_html(page, what, scan);
    for (auto& i : scan.items) {
        auto course = parts::course_item(i.link.take(), i.id.take(), i.clazz.take(), i.name.take(), i.teacher.take(),
                                         i.closed == 1, headers);
        if (course) into.push_back(std::move(*course));
    }
}

void chapter_page(std::string_view page, std::string_view what, const std::string& block_class, Course& course) {
    course.chapter_list.clear();
    course.child_chapter_list.clear();
    if (block_class.find('\'') != std::string::npos) {
        // the quote ends the XPath literal of the block's class: only XPath knows what it asks
        return tree::chapter_page(parse_html(std::string(page), what), block_class, course);
    }
    ChapterScan scan(block_class);
    scan_html(page, what, scan);
    parts::chapter_start(course, scan.roots == 1 ? scan.finished.get() : std::string(), scan.roots == 1, block_class);
    for (const auto& unit : scan.units) {
        const std::string title = trim_unicode(unit.title.get());
        course.child_chapter_list.reserve(unit.chapters.size());
        try {
            for (const auto& c : unit.chapters)
                course.child_chapter_list.push_back(
                    parts::chapter_item(c.handler.get(), c.title.count == 1 ? std::string_view(c.title.value) : "",
                                        c.tasks.get(), c.depth));
        } catch (...) {
            course.child_chapter_list.clear();  // a unit read part-way is dropped whole
            throw;
        }
        parts::chapter_unit(course, title);
    }
}

std::pair<double, double> study_time(const std::string& page, std::string_view what, const std::string& course) {
    StudyTimeScan scan;
    scan_html(page, what, scan);
    const bool found = scan.accumulated.count == 1 && !scan.accumulated.value.empty();
    return parts::study_times(found, scan.accumulated.get(), page, course);
}

std::string login_answer(const std::string& text) {
    const nlohmann::json reply = parse_json(text, "登录应答");
    if (!reply.is_object() || !reply.contains("status") || !truthy(reply["status"])) {
        const bool has_reason = reply.is_object() && reply.contains("msg2") && !text_of(reply["msg2"]).empty();
        throw LoginException(has_reason ? text_of(reply["msg2"]) : "登录失败，平台没有说明原因");
    }
    return reply.contains("name") ? text_of(reply["name"]) : "";
}

std::string study_log_link(const std::string& page, const std::string& study_log_host, const std::string& course) {
    const RE2 link("(" + RE2::QuoteMeta("https://" + study_log_host + "/log/setlog") + ".+)" +
                   RE2::QuoteMeta("\"></script>"));
    std::string found;
    if (!RE2::PartialMatch(page, link, &found))
        throw std::runtime_error("课程 " + course + " 的学习页中没有学习记录链接");
    return found;
}

std::string job_enc(const std::string& page, const std::string& course) {
    static const RE2 token_pattern("jobEnc = '(.*)';");
    std::string token;
    if (!RE2::PartialMatch(page, token_pattern, &token))
        throw std::runtime_error("课程 " + course + " 的统计页中没有 jobEnc");
    return token;
}

nlohmann::json visit_count(const std::string& answer) {
    const auto reply = parse_json(answer, "学习次数 的应答");
    return reply.is_object() && reply.contains("total") ? reply["total"] : nlohmann::json();
}

nlohmann::json progress(const std::string& answer) {
    const auto reply = parse_json(answer, "任务进度 的应答");
    if (!reply.is_object() || !reply.contains("data")) throw std::runtime_error("任务进度的应答中没有 data");
    const auto& data = reply["data"];
    return data.is_object() && data.contains("results") ? data["results"] : nlohmann::json();
}

}  // namespace readers

}  // namespace coursekit
