// Facts of the language that its readers and writers share: where a tab
// takes a column, how letters fold for keywords, and how deep if-blocks and
// groups nest.  The lexer counts columns with TAB_STOP as its tab size.
#ifndef VORK_LANGUAGE_HPP
#define VORK_LANGUAGE_HPP

#include <cstddef>
#include <string>

namespace language {

// Columns count from 1; a tab moves to the column after the next multiple
// of TAB_STOP.
constexpr int TAB_STOP = 8;

constexpr int columnAfterTab(int column) { return ((column - 1) / TAB_STOP + 1) * TAB_STOP + 1; }

// Moves a place over text[from, to): a tab to its stop, a line feed to the
// start of the next line.
inline void advance(const char* text, std::size_t from, std::size_t to, int& line, int& column)
{
    for (std::size_t i = from; i < to; ++i) {
        if (text[i] == '\n') {
            ++line;
            column = 1;
        } else if (text[i] == '\t') {
            column = columnAfterTab(column);
        } else {
            ++column;
        }
    }
}

// Keywords are read in any letter case: ASCII letters fold, nothing else.
constexpr int asciiLower(int c) { return c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c; }
constexpr char asciiLower(char c)
{
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c + ('a' - 'A')) : c;
}

// If-blocks and parenthesised groups nest at most this deep, counted
// together along the current path.
constexpr int MAX_NESTING = 200;

// "WHAT deeper than 200 levels".
inline std::string nestingTooDeep(const char* what)
{
    return std::string(what) + " deeper than " + std::to_string(MAX_NESTING) + " levels";
}

}  // namespace language

#endif
