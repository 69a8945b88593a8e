#include "TextDiff.h"

#include <algorithm>
#include <vector>

namespace coursekit::front {
namespace {

std::vector<std::string_view> lines_of(std::string_view text) {
    std::vector<std::string_view> lines;
    while (!text.empty()) {
        const auto end = text.find('\n');
        lines.push_back(text.substr(0, end));
        if (end == std::string_view::npos) break;
        text.remove_prefix(end + 1);
    }
    return lines;
}

struct Step {
    char op;  // ' ', '-', '+'
    std::string_view line;
    std::size_t a, b;  // the line numbers (from 0) before and after this step
};

// The edit script of the longest common subsequence, deletions before insertions.
std::vector<Step> steps(const std::vector<std::string_view>& a, const std::vector<std::string_view>& b) {
    std::vector<std::vector<unsigned>> common(a.size() + 1, std::vector<unsigned>(b.size() + 1, 0));
    for (std::size_t i = a.size(); i-- > 0;)
        for (std::size_t j = b.size(); j-- > 0;)
            common[i][j] = a[i] == b[j] ? common[i + 1][j + 1] + 1 : std::max(common[i + 1][j], common[i][j + 1]);
    std::vector<Step> out;
    std::size_t i = 0, j = 0;
    while (i < a.size() || j < b.size()) {
        if (i < a.size() && j < b.size() && a[i] == b[j])
            out.push_back({' ', a[i], i, j}), ++i, ++j;
        else if (i < a.size() && (j == b.size() || common[i + 1][j] >= common[i][j + 1]))
            out.push_back({'-', a[i], i, j}), ++i;
        else
            out.push_back({'+', b[j], i, j}), ++j;
    }
    return out;
}

std::string range(std::size_t start, std::size_t count) {
    // diff -u names an empty range by the line before it.
    return std::to_string(count == 0 ? start : start + 1) + "," + std::to_string(count);
}

}  // namespace

std::string unified_diff(std::string_view before, std::string_view after, std::size_t context, std::size_t max_lines) {
    const auto a = lines_of(before), b = lines_of(after);
    if (a.size() > max_lines || b.size() > max_lines)
        return "（文件超过 " + std::to_string(max_lines) + " 行，不逐行比较）\n";
    const auto script = steps(a, b);
    std::string out;
    std::size_t k = 0;
    while (k < script.size()) {
        while (k < script.size() && script[k].op == ' ') ++k;
        if (k == script.size()) break;
        // A hunk: from `context` lines before this change to `context` after the last change that
        // lies within twice that of the one before it.
        const std::size_t first = k >= context ? k - context : 0;
        std::size_t last = k;
        for (std::size_t m = k; m < script.size(); ++m) {
            if (script[m].op != ' ')
                last = m;
            else if (m - last > 2 * context)
                break;
        }
        const std::size_t end = std::min(script.size(), last + context + 1);
        std::size_t old_count = 0, new_count = 0;
        for (std::size_t m = first; m < end; ++m) {
            old_count += script[m].op != '+';
            new_count += script[m].op != '-';
        }
        out += "@@ -" + range(script[first].a, old_count) + " +" + range(script[first].b, new_count) + " @@\n";
        for (std::size_t m = first; m < end; ++m) out += script[m].op + std::string(script[m].line) + "\n";
        k = end;
    }
    return out;
}

}  // namespace coursekit::front
