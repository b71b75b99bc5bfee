/*
 * Spells each lint rule's name once, as a constant, and gathers the rules into one table that
 * pairs the name with a summary and a flag for automatic mending. The rows point at the constants
 * instead of repeating their text, so a changed spelling reaches the table by itself. The table is
 * built on the first call, and later calls hand out the same read-only vector.
 */
#include "lint_rules.hpp"

namespace rule {
// A const array at namespace scope is private to its source file by default; the extern
// declarations in the included header are what let other files link to these.
const char NOT_DROPPED[] = "not-dropped";
const char HEADER_KEY_REPEATED[] = "header-key-repeated";
const char HEADER_NAME_REPLACED[] = "header-name-replaced";
const char EXE_REPLACED[] = "exe-replaced";
const char VOLUME_REPLACED[] = "volume-replaced";
const char EXPANSION_EMPTY[] = "expansion-empty";
const char ESCAPE_NOT_TRANSLATED[] = "escape-not-translated";
const char CONSTANT_CONDITION[] = "constant-condition";
const char BAD_DIRECTIVE[] = "bad-directive";
const char MISSPELLED_KEYWORD[] = "misspelled-keyword";
const char UNKNOWN_KEY[] = "unknown-key";
const char MISSING_KEY[] = "missing-key";
const char BAD_VALUE[] = "bad-value";
const char DEPRECATED_KEY[] = "deprecated-key";
const char UNKNOWN_CONDITION[] = "unknown-condition";
const char STRAY_CARRIAGE_RETURN[] = "stray-carriage-return";
}  // namespace rule

const std::vector<LintRule>& lintRuleTable()
{
    using namespace rule;
    // Nothing sorts the rows at run time, so a new one must be put in its place by the text of its
    // name: "missing-key" comes before "misspelled-keyword" because, after "miss", 'i' precedes
    // 'p'.
    static const std::vector<LintRule> table = {
        {BAD_DIRECTIVE, "a vork-check: directive that is none of the three forms, or names no rule",
         false},
        {BAD_VALUE, "with a schema: a value the schema does not allow for its key", false},
        {CONSTANT_CONDITION, "an if whose condition holds no comparison: always or never applies",
         false},
        {DEPRECATED_KEY, "with a schema: a key the schema marks as deprecated", false},
        {ESCAPE_NOT_TRANSLATED, "a backslash escape that keeps its letter (\"C:\\temp\" is C:temp)",
         true},
        {EXE_REPLACED, "an exe_name that a later one replaces", true},
        {EXPANSION_EMPTY, "a backquoted expansion: never run, always the empty string", true},
        {HEADER_KEY_REPEATED, "a header key given again: the later value replaces the earlier",
         true},
        {HEADER_NAME_REPLACED, "a header key 'name': the game's string replaces it", true},
        {MISSING_KEY, "with a schema: a key the schema requires that the file never sets", false},
        {MISSPELLED_KEYWORD,
         "a setting named like exe_name, volumename or gamenote: the keyword misspelt", false},
        {NOT_DROPPED, "a 'not': it leaves no trace in the condition", false},
        {STRAY_CARRIAGE_RETURN,
         "a CR with no LF after it: editors break the line there, the language does not", true},
        {UNKNOWN_CONDITION,
         "with a schema: a condition name, or a value compared, that the schema does not know",
         false},
        {UNKNOWN_KEY, "with a schema: a key the schema does not list, or outside its blocks",
         false},
        {VOLUME_REPLACED, "a volumename that a later one replaces", true},
    };
    // The vector is static, so the reference stays good after the return and no caller needs a
    // copy.
    return table;
}
