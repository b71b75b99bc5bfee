// The linter's rules: each one's name, the one line that lists and help
// give, and whether vork-check --fix mends what it warns of.  The language
// guide has a section for each, headed by its name.  Every list of rules
// the tools show comes from this table.
#ifndef VORK_LINT_RULES_HPP
#define VORK_LINT_RULES_HPP

#include <vector>

struct LintRule {
    const char* name;
    const char* summary;
    bool fixable;
};

namespace rule {
extern const char NOT_DROPPED[];
extern const char HEADER_KEY_REPEATED[];
extern const char HEADER_NAME_REPLACED[];
extern const char EXE_REPLACED[];
extern const char VOLUME_REPLACED[];
extern const char EXPANSION_EMPTY[];
extern const char ESCAPE_NOT_TRANSLATED[];
extern const char CONSTANT_CONDITION[];
extern const char BAD_DIRECTIVE[];
extern const char MISSPELLED_KEYWORD[];
extern const char UNKNOWN_KEY[];
extern const char MISSING_KEY[];
extern const char BAD_VALUE[];
extern const char DEPRECATED_KEY[];
extern const char UNKNOWN_CONDITION[];
extern const char STRAY_CARRIAGE_RETURN[];
}  // namespace rule

// Every rule, sorted by name.
const std::vector<LintRule>& lintRuleTable();

#endif
