// Helpers shared by the unit tests: run the lexer or the whole parse on a
// string and show the outcome as text.
#ifndef VORK_TEST_SUPPORT_HPP
#define VORK_TEST_SUPPORT_HPP

#include <ostream>
#include <string>
#include <vector>

#include "vork.hpp"

struct Tok {
    int type;
    std::string text;
    int line;
    int column;
    bool operator==(const Tok& o) const
    {
        return type == o.type && text == o.text && line == o.line && column == o.column;
    }
};
std::ostream& operator<<(std::ostream& out, const Tok& t);

// Every token up to and including end of input; a lexer error ends the list
// with a token of type -1 whose text is the error's full text.
std::vector<Tok> lex(const std::string& input, const std::string& filename = "t.vork");

// The error text of the lexer on input ("" when there is none).
std::string lexError(const std::string& input);

// The parsed tree rendered through the stand-in and printed as pprint
// would, or "ERROR " and the error's full text.  Checks that every object
// made is freed again.
std::string render(const std::string& source, const std::string& filename = "t.vork");

// Renders a hand-built tree (which stays the caller's) the same way.
std::string renderTree(VORK::File& file);

#endif
