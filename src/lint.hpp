// The linter: places where a description loads without error but not as its
// writer most likely meant.  It runs the module's own lexer and parser; the
// parser checks the file, and the rules then read the tokens it was made of,
// with the lexer's notes of comments and escapes.
#ifndef VORK_LINT_HPP
#define VORK_LINT_HPP

#include <string>
#include <vector>

class ChunkInput;
class PatternMatcher;
class ShapeBuilder;
struct Schema;

struct LintFinding {
    int line;
    int column;
    std::string rule;
    std::string message;
    // Where a directive silences it: its own line, or, inside a literal of
    // several lines, the line where the literal starts.
    int directiveLine = 0;
    // The word that would mend it, written in place of the key it stands
    // at, when there is one (a fix that changes the value).
    std::string replacement;
};

// "SHOWN:LINE:COL: warning: MESSAGE [RULE]" and a line feed: the line that
// vork-check writes for a finding, SHOWN the file's name as it writes it;
// control characters of the message are escaped as Python's repr() writes
// them.
std::string warningLine(const std::string& shown, int line, int column, const std::string& message,
                        const std::string& rule);
// The same line, appended to out.
void appendWarningLine(std::string& out, const std::string& shown, int line, int column,
                       const std::string& message, const std::string& rule);

// Every rule's name, in sorted order.
const std::vector<std::string>& lintRules();

// A file's "vork-check: schema=PATH": the first one, with its line.
struct SchemaDirective {
    std::string path;  // empty when there is none
    int line = 0;
};

// One use of the vocabulary, as a schema's checks see it: a header key and
// its value, a setting's key, block and value, a condition's name,
// operator and compared value.
struct VocabularyItem {
    enum Kind { HEADER, STATEMENT, CONDITION } kind;
    std::string key;
    std::string value;
    const char* block = nullptr;  // STATEMENT: "general", "installer" or "run"
    std::string op;               // CONDITION
};

struct LintOptions {
    // The vocabulary to check against, and the matcher of its patterns.
    const Schema* schema = nullptr;
    PatternMatcher* patterns = nullptr;
    // Left holding the file's parts, as far as they were read.
    ShapeBuilder* shape = nullptr;
    // Left naming the schema the file names, if it does.
    SchemaDirective* schemaDirective = nullptr;
    // Left holding each use of the vocabulary, in the file's order.
    std::vector<VocabularyItem>* vocabulary = nullptr;
};

// The findings of one description, sorted by line, column and rule, those
// that its directives silence left out.  A description that breaks the
// language fails exactly as parseDescription fails on it.
std::vector<LintFinding> lintDescription(ChunkInput& input, const std::string& filename,
                                         const LintOptions& options = LintOptions());

// The schema a description names, found by lexing it alone (a lexical
// error ends the search where it stands).
SchemaDirective findSchemaDirective(ChunkInput& input, const std::string& filename);

#endif
