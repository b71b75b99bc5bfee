// How far apart two words are spelt: the edits that make one of the other,
// each a letter inserted, left out or replaced, or two neighbours swapped.
#ifndef VORK_SPELLING_HPP
#define VORK_SPELLING_HPP

#include <string>
#include <vector>

// The number of edits between a and b, or limit + 1 when it is more than
// limit.
int editsBetween(const std::string& a, const std::string& b, int limit);

// The word of words nearest to word within limit edits (the first of the
// nearest, in the order given), or null.
const std::string* nearestWord(const std::string& word, const std::vector<std::string>& words,
                               int limit);

#endif
