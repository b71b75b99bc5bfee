#include "spelling.hpp"

#include <algorithm>
#include <cstdlib>

int editsBetween(const std::string& a, const std::string& b, int limit)
{
    const std::size_t n = a.size(), m = b.size();
    if (static_cast<std::size_t>(std::abs(static_cast<long>(n) - static_cast<long>(m))) >
        static_cast<std::size_t>(limit))
        return limit + 1;
    // Three rows of the table of edits between prefixes.
    std::vector<int> before(m + 1), last(m + 1), row(m + 1);
    for (std::size_t j = 0; j <= m; ++j) last[j] = static_cast<int>(j);
    for (std::size_t i = 1; i <= n; ++i) {
        row[0] = static_cast<int>(i);
        int least = row[0];
        for (std::size_t j = 1; j <= m; ++j) {
            int cost = a[i - 1] == b[j - 1] ? 0 : 1;
            row[j] = std::min({last[j] + 1, row[j - 1] + 1, last[j - 1] + cost});
            if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1])
                row[j] = std::min(row[j], before[j - 2] + 1);
            least = std::min(least, row[j]);
        }
        if (least > limit) return limit + 1;
        before.swap(last);
        last.swap(row);
    }
    return std::min(last[m], limit + 1);
}

const std::string* nearestWord(const std::string& word, const std::vector<std::string>& words,
                               int limit)
{
    const std::string* best = nullptr;
    int bestEdits = limit + 1;
    for (const std::string& w : words) {
        int edits = editsBetween(word, w, limit);
        if (edits < bestEdits) {
            best = &w;
            bestEdits = edits;
        }
    }
    return best;
}
