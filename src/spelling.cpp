#include "spelling.hpp"

#include <algorithm>
#include <cstdlib>
#include <limits>

namespace {

// The table of edits between prefixes, three rows of it at a time, in
// rows of room cells each (room > b's length).  Only the cells within limit
// of the diagonal are worked out: the others are more than limit.
int editsIn(const std::string& a, const std::string& b, int limit, int* before, int* last, int* row)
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

namespace {

const std::size_t LONGEST_FILED = 40;  // letters of a word filed under its forms
const int INDEX_BITS = 24;
const std::uint64_t INDEX_MASK = (std::uint64_t(1) << INDEX_BITS) - 1;

// FNV-1a of w without the letters at skip1 and skip2, its top bits.
std::uint64_t formHash(const std::string& w, std::size_t skip1, std::size_t skip2)
{
    std::uint64_t h = 1469598103934665603ull;
    for (std::size_t i = 0; i < w.size(); ++i) {
        if (i == skip1 || i == skip2) continue;
        h ^= static_cast<unsigned char>(w[i]);
        h *= 1099511628211ull;
    }
    return h & ~INDEX_MASK;
}

// Calls f with the hash of each form of w: w, and w with one or two
// letters left out.
template <class F>
void eachForm(const std::string& w, F f)
{
    const std::size_t none = std::numeric_limits<std::size_t>::max();
    f(formHash(w, none, none));
    for (std::size_t i = 0; i < w.size(); ++i) {
        f(formHash(w, i, none));
        for (std::size_t j = i + 1; j < w.size(); ++j) f(formHash(w, i, j));
    }
}

}  // namespace

NearWords::NearWords(const std::vector<std::string>& words)
{
    if (words.size() > INDEX_MASK) return;  // every word is compared
    filed_ = true;
    for (std::size_t i = 0; i < words.size(); ++i) {
        if (words[i].size() > LONGEST_FILED) {
            long_.push_back(static_cast<std::uint32_t>(i));
            continue;
        }
        eachForm(words[i], [&](std::uint64_t h) { forms_.push_back(h | i); });
    }
    std::sort(forms_.begin(), forms_.end());
    forms_.erase(std::unique(forms_.begin(), forms_.end()), forms_.end());
}

const std::string* NearWords::nearest(const std::string& word,
                                      const std::vector<std::string>& words) const
{
    if (!filed_) return nearestWord(word, words, LIMIT);
    std::vector<std::uint32_t> candidates(long_);
    if (word.size() <= LONGEST_FILED + LIMIT) {
        eachForm(word, [&](std::uint64_t h) {
            auto at = std::lower_bound(forms_.begin(), forms_.end(), h);
            for (; at != forms_.end() && (*at & ~INDEX_MASK) == h; ++at)
                candidates.push_back(static_cast<std::uint32_t>(*at & INDEX_MASK));
        });
    }
    std::sort(candidates.begin(), candidates.end());
    candidates.erase(std::unique(candidates.begin(), candidates.end()), candidates.end());
    // As nearestWord(): the fewest edits, the first in the words' order.
    const std::string* best = nullptr;
    int bestEdits = LIMIT + 1;
    for (std::uint32_t i : candidates) {
        int edits = editsBetween(word, words[i], LIMIT);
        if (edits < bestEdits) {
            best = &words[i];
            bestEdits = edits;
        }
    }
    return best;
}
