// Edits between words: the banded count agrees with the whole table.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "spelling.hpp"

namespace {

// Every cell of the table, for reference.
int wholeTable(const std::string& a, const std::string& b)
{
    // Cell d[i][j] is the number of edits between the first i characters of a and the first j of
    // b. The extra row and column stand for the empty prefix, which is why both sizes are one
    // larger than the words.
    std::vector<std::vector<int>> d(a.size() + 1, std::vector<int>(b.size() + 1));
    for (std::size_t i = 0; i <= a.size(); ++i) d[i][0] = static_cast<int>(i);
    for (std::size_t j = 0; j <= b.size(); ++j) d[0][j] = static_cast<int>(j);
    for (std::size_t i = 1; i <= a.size(); ++i)
        for (std::size_t j = 1; j <= b.size(); ++j) {
            d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1,
                                d[i - 1][j - 1] + (a[i - 1] == b[j - 1] ? 0 : 1)});
            // Swapped neighbours cost one edit. For "exenmae" and "exename" this applies at i = j
            // = 6 and gives d[4][4] + 1 = 1. The tests for i > 1 and j > 1 keep the i - 2 and j -
            // 2 indexes in range.
            if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1])
                d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
        }
    return d[a.size()][b.size()];
}

TEST(Spelling, EditsAgreeWithTheWholeTable)
{
    EXPECT_EQ(editsBetween("exenmae", "exename", 1), 1);  // two neighbours swapped
    EXPECT_EQ(editsBetween("exetime", "exename", 2), 2);
    EXPECT_EQ(editsBetween("exe", "exename", 2), 3);       // more than the limit: limit + 1
    EXPECT_EQ(editsBetween("", "", 0), 0);
    std::mt19937 rng(5);
    for (int round = 0; round < 20000; ++round) {
        auto word = [&] {
            // Words have 0 to 11 letters, and in every 50th round 60 to 71. With only three
            // letters, matches and swaps come up often.
            std::string w(rng() % 12 + (round % 50 == 0 ? 60 : 0), 'a');
            for (char& c : w) c = static_cast<char>('a' + rng() % 3);
            return w;
        };
        std::string a = word(), b = word();
        int limit = static_cast<int>(rng() % 4);
        // The limit runs from 0 to 3, and a larger distance must come back as exactly limit + 1,
        // so the reference is capped the same way.
        EXPECT_EQ(editsBetween(a, b, limit), std::min(wholeTable(a, b), limit + 1)) << a << " " << b;
    }
    std::vector<std::string> words = {"language", "sound_driver", "cache_kb"};
    EXPECT_EQ(*nearestWord("langauge", words, 2), "language");
    EXPECT_EQ(nearestWord("colour", words, 2), nullptr);
}

}  // namespace
