#include "spelling.hpp"

#include <algorithm>
#include <cstdlib>

namespace {

// The table of edits between prefixes, three rows of it at a time, in
// rows of room cells each (room > b's length).  Only the cells within limit
// of the diagonal are worked out: the others are more than limit.
int editsIn(const std::string& a, const std::string& b, int limit, int* before, int* last,
            int* row)
{
    const int n = static_cast<int>(a.size()), m = static_cast<int>(b.size());
    const int over = limit + 1;
    for (int j = 0; j <= m; ++j) last[j] = j <= limit ? j : over;
    for (int i = 1; i <= n; ++i) {
        int lo = std::max(1, i - limit), hi = std::min(m, i + limit);
        row[lo - 1] = lo == 1 ? std::min(i, over) : over;
        int least = row[lo - 1];
        for (int j = lo; j <= hi; ++j) {
            int cost = a[i - 1] == b[j - 1] ? 0 : 1;
            int here = std::min({last[j] + 1, row[j - 1] + 1, last[j - 1] + cost});
            if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1])
                here = std::min(here, before[j - 2] + 1);
            row[j] = std::min(here, over);
            least = std::min(least, row[j]);
        }
        if (hi < m) row[hi + 1] = over;
        if (least > limit) return over;
        std::swap(before, last);
        std::swap(last, row);
    }
    return std::min(last[m], over);
}

}  // namespace

int editsBetween(const std::string& a, const std::string& b, int limit)
{
    const std::size_t n = a.size(), m = b.size();
    if (static_cast<std::size_t>(std::abs(static_cast<long>(n) - static_cast<long>(m))) >
        static_cast<std::size_t>(limit))
        return limit + 1;
    const std::size_t ROOM = 64;  // keys are short: their rows fit on the stack
    if (m < ROOM) {
        int rows[3][ROOM];
        return editsIn(a, b, limit, rows[0], rows[1], rows[2]);
    }
    std::vector<int> rows(3 * (m + 1));
    return editsIn(a, b, limit, &rows[0], &rows[m + 1], &rows[2 * (m + 1)]);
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
