// How far apart two words are, for the "did you mean" of a mistyped key, command or option.
#pragma once

#include <algorithm>
#include <cstddef>
#include <string_view>
#include <vector>

namespace coursekit::text {

// Edits (insert, delete, replace, swap two neighbours) that turn `a` into `b`.
inline std::size_t edit_distance(std::string_view a, std::string_view b) {
    std::vector<std::vector<std::size_t>> d(a.size() + 1, std::vector<std::size_t>(b.size() + 1));
    for (std::size_t i = 0; i <= a.size(); ++i) d[i][0] = i;
    for (std::size_t j = 0; j <= b.size(); ++j) d[0][j] = j;
    for (std::size_t i = 1; i <= a.size(); ++i)
        for (std::size_t j = 1; j <= b.size(); ++j) {
            d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + (a[i - 1] == b[j - 1] ? 0 : 1)});
            if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1])
                d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
        }
    return d[a.size()][b.size()];
}

// Whether `d` edits still read as a slip of the hand on a word of `length` characters: one for a
// short word, two from six characters on.
inline bool close_enough(std::size_t d, std::size_t length) {
    return d <= std::max<std::size_t>(1, std::min<std::size_t>(2, length / 3));
}

}  // namespace coursekit::text
