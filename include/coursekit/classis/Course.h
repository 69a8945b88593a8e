// One course of the account: its record, chapter tree and study statistics.
#pragma once

#include <coursekit/classis/SharedHeaders.h>
#include <coursekit/export.h>
#include <coursekit/headers.h>
#include <coursekit/html.h>

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace coursekit {

struct ChapterItem {
    std::string name;  // "🔒 " first when locked
    int depth = 0;
    std::string knowledge_id;  // empty when locked
    long long job_count = 0;
    bool available = false;
    friend bool operator==(const ChapterItem&, const ChapterItem&) = default;
};

struct ChapterUnit {
    std::string catalog_name;
    std::vector<ChapterItem> child_chapter;
    friend bool operator==(const ChapterUnit&, const ChapterUnit&) = default;
};

// The finished tasks as the chapter page shows them: the number 0 until get_chapter has read a
// page, then the page's text ("" when it shows none).
using MissionCount = std::variant<int, std::string>;

class COURSEKIT_API Course {
public:
    // An empty cpi is taken from the query of url; a link without one fails. A Headers value
    // gives the course a set of its own; an account's SharedHeaders is shared with it.
    Course(std::string course_id, std::string class_id, std::string url, std::string course_name,
           std::string course_author, std::string cpi = "", SharedHeaders headers = {}, bool ifOpen = true);

    // Reads the chapter page into chapter_list.
    void get_chapter();
    // The reading part of get_chapter, on a page already fetched.
    void read_chapter_page(const HtmlDocument& page);
    // The study-log link of the course page, fetched once.
    std::string get_url_log();
    // The total number of study visits, as the answer gives it (null when it gives none).
    nlohmann::json get_count_log();
    // The accumulated and the total study time.
    std::pair<double, double> get_time_log();
    // The first page of task progress: data → results of the answer (null when absent).
    nlohmann::json get_progress_data();
    // The token that the statistics pages demand, fetched once.
    const std::string& jobEnc();

    // CourseName, Author, Url, CourseId, ClazzId and Cpi, one a line.
    std::string str() const;

    std::string course_id;
    std::string class_id;
    std::string url;
    std::string course_name;
    std::string course_author;
    std::string cpi;
    std::vector<ChapterUnit> chapter_list;
    int mission_all = 0;
    MissionCount mission_fn = 0;
    std::vector<ChapterItem> child_chapter_list;  // working list of the unit being read
    std::string url_log;
    SharedHeaders headers;
    bool ifOpen = true;

private:
    friend struct AccountRequests;  // the library's own requests, with the request layer in hand
    std::optional<std::string> jobEnc_;
};

}  // namespace coursekit
