// A catalogue's vocabulary: the header keys, statement keys and condition
// names its descriptions may use, and the values each may take.  The
// Python side reads the schema file and builds one; the linter checks a
// description against it as the parser reads the file's parts.
#ifndef VORK_SCHEMA_HPP
#define VORK_SCHEMA_HPP

#include <map>
#include <string>
#include <vector>

#include "spelling.hpp"

struct LintFinding;

// What one key (or condition name) may be.
struct KeyRule {
    enum Type { TEXT, INTEGER, NUMBER, IDENTIFIER, BOOLEAN };
    Type type = TEXT;
    bool hasEnum = false;
    std::vector<std::string> values;        // enum: the values allowed, compared exactly
    std::vector<std::string> sortedValues;  // the same, sorted, for finding one
    bool hasMin = false, hasMax = false;
    double min = 0, max = 0;       // for INTEGER and NUMBER
    std::string minText, maxText;  // as the schema writes them
    int pattern = -1;              // a pattern the PatternMatcher knows by this number
    std::string patternText;
    // Where a statement key may stand (GENERAL, INSTALLER, RUN bits); 0:
    // anywhere.
    unsigned blocks = 0;
    bool deprecated = false;
    std::string deprecation;  // the schema's message
    std::string replacedBy;
};

struct SchemaSection {
    std::vector<std::string> required;
    bool additional = true;  // whether keys it does not list are allowed
    std::map<std::string, KeyRule> keys;
    std::vector<std::string> names;  // the keys' names, sorted
    NearWords near;                  // of names, when they are many
};

struct Schema {
    enum Block { GENERAL = 1, INSTALLER = 2, RUN = 4 };
    SchemaSection header, statements, conditions;
};

// Matches a value against a schema's pattern, which the schema's maker
// compiled.
class PatternMatcher {
public:
    virtual bool fullMatch(int pattern, const std::string& value) = 0;

protected:
    ~PatternMatcher() = default;
};

// The checks of one description against a schema, fed as the parser reads
// it; findings go into out.
class SchemaRules {
public:
    SchemaRules(const Schema& schema, PatternMatcher* patterns, std::vector<LintFinding>& out)
        : schema_(schema), patterns_(patterns), out_(out)
    {
    }

    struct Place {
        int line, column;
    };

    void headerKey(const std::string& key, Place keyAt, const std::string& value, Place valueAt);
    void headerEnd(Place header);
    void statement(Schema::Block block, const std::string& key, Place keyAt,
                   const std::string& value, Place valueAt);
    void gameEnd(Place game);
    // A comparison "left OP right": left is the name compared.
    void comparison(const std::string& left, Place leftAt, const std::string& op,
                    const std::string& right, Place rightAt);

private:
    // The key's rule, or null after reporting a key the section does not
    // allow (rule names the rule to report it under).
    const KeyRule* known(const SchemaSection& section, const std::string& key, Place at,
                         const char* rule, const std::string& what);
    // Why value is not one the rule allows, or "".
    std::string wrongValue(const KeyRule& rule, const std::string& value);
    void add(Place at, const char* rule, std::string message,
             std::string replacement = std::string());

    const Schema& schema_;
    PatternMatcher* patterns_;
    std::vector<LintFinding>& out_;
    std::vector<std::string> headerSeen_, statementsSeen_;
};

#endif
