// How far apart two words are spelt: the edits that make one of the other,
// each a letter inserted, left out or replaced, or two neighbours swapped.
#ifndef VORK_SPELLING_HPP
#define VORK_SPELLING_HPP

#include <cstdint>
#include <string>
#include <vector>

// The number of edits between a and b, or limit + 1 when it is more than
// limit.
int editsBetween(const std::string& a, const std::string& b, int limit);

// The word of words nearest to word within limit edits (the first of the
// nearest, in the order given), or null.
const std::string* nearestWord(const std::string& word, const std::vector<std::string>& words,
                               int limit);

// The nearest word within two edits, as nearestWord() finds it, for many
// words: each word is filed under the forms it takes with up to two letters
// left out, and a word within two edits of another shares such a form with
// it (a swap of neighbours too), so only those are compared.  Long words,
// whose forms are many, are compared one by one.
class NearWords {
public:
    NearWords() = default;
    explicit NearWords(const std::vector<std::string>& words);
    // words: those the index was made of, unchanged since.
    const std::string* nearest(const std::string& word,
                               const std::vector<std::string>& words) const;

    static const int LIMIT = 2;

private:
    bool filed_ = false;
    std::vector<std::uint64_t> forms_;  // a form's hash above, a word's index below
    std::vector<std::uint32_t> long_;   // the words too long to file
};

#endif
