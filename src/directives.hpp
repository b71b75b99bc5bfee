// Directives in comments: "vork-check: disable=RULES" (and its
// -next-line and -file forms), which silence warnings, "vork-check:
// schema=PATH", which names the file's schema, and "vork-fmt: off",
// "on" and "skip", which keep text from the formatter.  The one reader of
// their syntax, for the linter and the formatter.
#ifndef VORK_DIRECTIVES_HPP
#define VORK_DIRECTIVES_HPP

#include <string>
#include <vector>

struct CheckDirective {
    enum Scope { LINE, NEXT_LINE, FILE, SCHEMA, BAD };
    Scope scope;
    int line, column;                // of its marker's "v"
    std::vector<std::string> rules;  // SCHEMA: the path alone
    std::string why;                 // for BAD: what is wrong
    Scope form = BAD;                // the form it names, even when BAD; BAD when none
    std::size_t end = 0;             // the offset in the comment where its reading stopped
};

// The vork-check directives of a comment whose text starts at line and
// column (tab stops every 8); prose that mentions the marker is none.
std::vector<CheckDirective> checkDirectives(const std::string& comment, int line, int column);

// The line a comment ends on: a line comment's own line end is not inside it.
int commentLastLine(const std::string& comment, int line);

enum class FormatMark { NONE, OFF, ON, SKIP };

// The vork-fmt directive a comment holds, if any.
FormatMark formatMark(const std::string& comment);

// Whether a comment holds the marker of either kind of directive, prose
// that mentions one included: a comment that a tool must not drop.
bool holdsMarker(const std::string& comment);

#endif
