// The fixes of the linter's warnings: edits of a description's bytes, each
// kept only when the text it makes loads to the same value (the statements'
// lines aside).
//
//   header-key-repeated, exe-replaced, volume-replaced: the replaced
//       definition goes, with a comment only when it stands on its line;
//   header-name-replaced: the name key goes;
//   escape-not-translated: the backslash goes, the text saying what it
//       already gives;
//   expansion-empty: the expansion becomes "";
//   stray-carriage-return: the CR becomes a CRLF line end between words or
//       in a /* */ comment, and goes from a # or // comment (where a line
//       end would end the comment); inside a literal it is part of the
//       value, and stays.
//
// Fixes that change the value, made only when asked for: a warning that
// names the word that would mend it (a misspelt keyword, a key or
// condition a schema does not know, a deprecated key) has that word written
// in place of its own, kept when the result loads, the warning is gone and
// only that word changed.
#ifndef VORK_FIXES_HPP
#define VORK_FIXES_HPP

#include <cstddef>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "lint.hpp"

class ShapeBuilder;

struct FixEdit {
    std::size_t start, end;  // the bytes [start, end) that go
    std::string replacement;
    std::string what;      // what the fix does, as the tools report it
    bool renames = false;  // it changes the value
};

// How a text is linted: its findings (shape, when given, left holding its
// parts), a schema's checks included.  It fails as lintDescription fails.
using FixLinter =
    std::function<std::vector<LintFinding>(const std::string& text, ShapeBuilder* shape)>;

// The linter without a schema.
std::vector<LintFinding> lintWithoutSchema(const std::string& text, ShapeBuilder* shape);

struct FixOptions {
    std::set<std::string> rules;  // the rules whose warnings are fixed
    bool unsafe = false;          // the renames too
    FixLinter lint = lintWithoutSchema;
    std::function<void()> poll;  // called between the loads, to look for signals
    // For tests: may change each edit found, in the text it was found in.
    std::function<void(const std::string& text, FixEdit& edit)> amend;
};

// A round of fixes: its edits of the round's text (start, end, the
// replacement's length), and for each fix made its rule, what it did and
// its warning's offset in the round's text.
struct FixRound {
    struct Edit {
        std::size_t start, end, length;
    };
    struct Made {
        std::string rule, what;
        std::size_t at;
    };
    std::vector<Edit> edits;
    std::vector<Made> made;
};

struct FixResult {
    std::string text;
    std::vector<FixRound> rounds;  // each round's edits of the text the one before made
    std::size_t loads = 0;         // how many texts were loaded to check the fixes
};

// Every fix of the chosen rules, in rounds until none is left, so that
// fixing the result again changes nothing.  A text that breaks the
// language fails as parseDescription fails.
FixResult fixDescription(const std::string& text, const FixOptions& options);

// A warning, at its place as the linter gives it.
struct FixWanted {
    std::string rule;
    int line, column;
};

// The fix of each warning wanted, made alone on the text: none where it
// has none, it is no warning of the text or its fix would not be sound.
// Renames only with unsafe; options.rules is not looked at.
std::vector<std::optional<FixEdit>>
fixEdits(const std::string& text, const std::vector<FixWanted>& wanted, const FixOptions& options);

#endif
