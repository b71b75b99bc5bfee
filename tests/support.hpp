// Helpers shared by the unit tests: run the lexer or the whole parse on a
// string and show the outcome as text.
#ifndef VORK_TEST_SUPPORT_HPP
#define VORK_TEST_SUPPORT_HPP

#include <ostream>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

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

// A test name that says what the case is: its input spelled out in letters
// (blanks as _, "{" as lc, "\n" as nl, ...), cut to a readable length.
std::string caseName(const std::string& input);

inline const char* caseInput(const char* p) { return p; }
template <class Case>
const char* caseInput(const Case& c) { return c.input; }

// Names each case of a table by its input; a repeated name gets the
// case's place in the table added.
struct NameByInput {
    template <class P>
    std::string operator()(const ::testing::TestParamInfo<P>& info) const
    {
        static std::set<std::string> used;
        std::string name = caseName(caseInput(info.param));
        if (!used.insert(name).second) name += "_" + std::to_string(info.index);
        used.insert(name);
        return name;
    }
};

#endif
