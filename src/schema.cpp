/*
 * Checks the keys, values and comparisons of one description against a Schema and appends a
 * finding to the caller's vector for each departure. Each key or compared name is looked up
 * through known(), and the rule it returns drives the later checks, with wrongValue() giving the
 * text of a bad value's finding. The keys met are collected on the way, and headerEnd() and
 * gameEnd() search them for the required ones, so those two must be called after the keys they
 * cover. The collected keys are not cleared here, so one SchemaRules serves one description.
 */
#include "schema.hpp"

#include <algorithm>
#include <cstdlib>

#include "lexer_probe.hpp"
#include "lint.hpp"
#include "lint_rules.hpp"
#include "spelling.hpp"

namespace {

// Moves i past a run of ASCII digits and fails if there is none; i stays at the first other
// character, where the caller reads on.
bool digits(const std::string& s, std::size_t& i)
{
    std::size_t from = i;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i;
    return i > from;
}

// -?[0-9]+, and with fraction (.[0-9]+)? as well.
bool isNumber(const std::string& s, bool fraction)
{
    std::size_t i = s.size() > 0 && s[0] == '-' ? 1 : 0;
    if (!digits(s, i)) return false;
    if (fraction && i < s.size() && s[i] == '.') {
        ++i;
        if (!digits(s, i)) return false;
    }
    // The whole string must be used up: "12a" stops at 2 of 3 and fails, as does "1.5" without
    // fraction, while "-" and "1." already failed for want of digits.
    return i == s.size();
}

std::string quoted(const std::string& s) { return "'" + s + "'"; }

std::string joined(const std::vector<std::string>& items, const char* between)
{
    std::string out;
    for (const std::string& item : items) out += (out.empty() ? "" : between) + item;
    return out;
}

// An enum's values for a message: the first few of a long list.
std::string firstOf(const std::vector<std::string>& values)
{
    // Ten values are listed whole; eleven give the first ten and "... (11 values)".
    const std::size_t SHOWN = 10;
    if (values.size() <= SHOWN) return joined(values, ", ");
    std::vector<std::string> first(values.begin(), values.begin() + SHOWN);
    return joined(first, ", ") + ", ... (" + std::to_string(values.size()) + " values)";
}

// Blocks 5, GENERAL and RUN, reads "general or run".
std::string blockNames(unsigned blocks)
{
    std::vector<std::string> names;
    if (blocks & Schema::GENERAL) names.push_back("general");
    if (blocks & Schema::INSTALLER) names.push_back("installer");
    if (blocks & Schema::RUN) names.push_back("run");
    return joined(names, " or ");
}

}  // namespace

void SchemaRules::add(Place at, const char* rule, std::string message, std::string replacement)
{
    out_.push_back({at.line, at.column, rule, std::move(message), at.line, std::move(replacement)});
}

const KeyRule* SchemaRules::known(const SchemaSection& section, const std::string& key, Place at,
                                  const char* rule, const std::string& what)
{
    // A null result can also be silent, when the section allows additional keys; callers then have
    // no rule to check by and stop.
    auto found = section.keys.find(key);
    if (found != section.keys.end()) return &found->second;
    if (!section.additional) {
        std::string message = quoted(key) + " is not one of the schema's " + what;
        const std::string* near = section.near.nearest(key, section.names);
        if (near) message += "; did you mean " + quoted(*near) + "?";
        add(at, rule, message, near ? *near : std::string());
    }
    return nullptr;
}

std::string SchemaRules::wrongValue(const KeyRule& rule, const std::string& value)
{
    // The search needs the sorted copy, while the message lists the values in their unsorted
    // order. Only the first failure found is returned.
    if (rule.hasEnum &&
        !std::binary_search(rule.sortedValues.begin(), rule.sortedValues.end(), value))
        return quoted(value) + " is not one of " + firstOf(rule.values);
    switch (rule.type) {
    case KeyRule::INTEGER:
        if (!isNumber(value, false)) return quoted(value) + " is not an integer";
        break;
    case KeyRule::NUMBER:
        if (!isNumber(value, true)) return quoted(value) + " is not a number";
        break;
    case KeyRule::IDENTIFIER:
        if (!readsAsIdentifier(value)) return quoted(value) + " is not an identifier";
        break;
    case KeyRule::BOOLEAN:
        if (value != "true" && value != "false") return quoted(value) + " is not true or false";
        break;
    case KeyRule::TEXT: break;
    }
    // The type check above has returned for anything but a number, so strtod gets digits here.
    // Both bounds are inclusive: with a minimum of 1, "1" passes and "0" is reported.
    if (rule.type == KeyRule::INTEGER || rule.type == KeyRule::NUMBER) {
        double n = std::strtod(value.c_str(), nullptr);
        if (rule.hasMin && n < rule.min)
            return quoted(value) + " is below the minimum " + rule.minText;
        if (rule.hasMax && n > rule.max)
            return quoted(value) + " is above the maximum " + rule.maxText;
    }
    // With no matcher given, patterns go unchecked.
    if (rule.pattern >= 0 && patterns_ && !patterns_->fullMatch(rule.pattern, value))
        return quoted(value) + " does not match " + rule.patternText;
    return std::string();
}

void SchemaRules::headerKey(const std::string& key, Place keyAt, const std::string& value,
                            Place valueAt)
{
    // Noted before any check, so a key with a bad value still counts as present in headerEnd().
    headerSeen_.push_back(key);
    const KeyRule* rule = known(schema_.header, key, keyAt, rule::UNKNOWN_KEY, "header keys");
    if (!rule) return;
    if (rule->deprecated)
        add(keyAt, rule::DEPRECATED_KEY, quoted(key) + " is deprecated: " + rule->deprecation,
            rule->replacedBy);
    std::string wrong = wrongValue(*rule, value);
    if (!wrong.empty()) add(valueAt, rule::BAD_VALUE, key + ": " + wrong);
}

void SchemaRules::headerEnd(Place header)
{
    for (const std::string& key : schema_.header.required)
        if (std::find(headerSeen_.begin(), headerSeen_.end(), key) == headerSeen_.end())
            add(header, rule::MISSING_KEY,
                "the header has no " + quoted(key) + ", which the schema requires");
}

void SchemaRules::statement(Schema::Block block, const std::string& key, Place keyAt,
                            const std::string& value, Place valueAt)
{
    statementsSeen_.push_back(key);
    const KeyRule* rule =
        known(schema_.statements, key, keyAt, rule::UNKNOWN_KEY, "statement keys");
    if (!rule) return;
    // For blocks 6 (INSTALLER and RUN) a statement in GENERAL gives 6 & 1 = 0 and is reported. The
    // later checks still run, so one statement can yield several findings.
    if (rule->blocks && !(rule->blocks & block))
        add(keyAt, rule::UNKNOWN_KEY, quoted(key) + " belongs in " + blockNames(rule->blocks));
    if (rule->deprecated)
        add(keyAt, rule::DEPRECATED_KEY, quoted(key) + " is deprecated: " + rule->deprecation,
            rule->replacedBy);
    std::string wrong = wrongValue(*rule, value);
    if (!wrong.empty()) add(valueAt, rule::BAD_VALUE, key + ": " + wrong);
}

void SchemaRules::gameEnd(Place game)
{
    // The keys seen are pooled across blocks, so a required key may be set in any of them.
    for (const std::string& key : schema_.statements.required)
        if (std::find(statementsSeen_.begin(), statementsSeen_.end(), key) == statementsSeen_.end())
            add(game, rule::MISSING_KEY,
                "no statement sets " + quoted(key) + ", which the schema requires");
}

void SchemaRules::comparison(const std::string& left, Place leftAt, const std::string& op,
                             const std::string& right, Place rightAt)
{
    const KeyRule* rule =
        known(schema_.conditions, left, leftAt, rule::UNKNOWN_CONDITION, "condition names");
    // A pattern or a part of the value: not a value of its own to check.
    if (!rule || op == "=~" || op == "contains") return;
    // A bad right side is reported under the condition rule, not BAD_VALUE.
    std::string wrong = wrongValue(*rule, right);
    if (!wrong.empty()) add(rightAt, rule::UNKNOWN_CONDITION, left + ": " + wrong);
}
