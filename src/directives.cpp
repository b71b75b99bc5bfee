// The reader of directives in comments: their markers, forms and rule lists.
#include "directives.hpp"

#include <algorithm>
#include <string>
#include <utility>

#include "language.hpp"
#include "lint.hpp"

namespace {

bool isBlank(char c) { return c == ' ' || c == '\t'; }
// The '-' counts as part of a name, so "disable-next-line" is read as one word.
bool isNameChar(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '_';
}

// Only the text is folded, so word must be given in lower case. The caller makes sure that at + n
// lies within the text.
bool sameWord(const std::string& text, std::size_t at, std::size_t n, const char* word)
{
    // Comparing lengths first keeps "disable" from matching the start of "disable-file".
    if (std::char_traits<char>::length(word) != n) return false;
    for (std::size_t k = 0; k < n; ++k)
        if (language::asciiLower(text[at + k]) != word[k]) return false;
    return true;
}

// The next marker at or after from: mark ("vork-check") in any letter case,
// blanks, then ':'.  Its start, and in *after the place past the colon; npos
// when there is none.
std::size_t findMark(const std::string& text, std::size_t from, const char* mark,
                     std::size_t* after)
{
    const std::size_t n = std::char_traits<char>::length(mark);
    // What stands before the mark is not looked at, so it is found in the middle of a word too.
    for (std::size_t at = from; at + n <= text.size(); ++at) {
        if (!sameWord(text, at, n, mark)) continue;
        std::size_t i = at + n;
        while (i < text.size() && isBlank(text[i])) ++i;
        if (i < text.size() && text[i] == ':') {
            *after = i + 1;
            return at;
        }
    }
    return std::string::npos;
}

// PROSE is dropped without a word, GOOD takes effect, and BAD is handed on together with its
// reason.
enum class Directive { PROSE, GOOD, BAD };

// A schema directive's path, after its '=': in double quotes, or up to the
// next blank.
Directive readPath(const std::string& text, std::size_t i, std::vector<std::string>& names,
                   std::string& why, std::size_t& end)
{
    while (i < text.size() && isBlank(text[i])) ++i;
    std::size_t start = i;
    if (i < text.size() && text[i] == '"') {
        // A quoted path may hold blanks. Without a closing quote nothing is stored, and the check
        // for an empty name below turns the directive BAD.
        std::size_t close = text.find('"', i + 1);
        if (close != std::string::npos) {
            names.push_back(text.substr(i + 1, close - i - 1));
            i = close + 1;
        }
    } else {
        while (i < text.size() && !isBlank(text[i]) && text[i] != '\n' && text[i] != '\r' &&
               text.compare(i, 2, "*/") != 0)
            ++i;
        if (i > start) names.push_back(text.substr(start, i - start));
    }
    end = i;
    // Both tests are needed: a missing path leaves names empty, while schema="" stores one empty
    // string.
    if (names.empty() || names[0].empty()) {
        why = "the directive names no schema file after '='; it does nothing";
        return Directive::BAD;
    }
    return Directive::GOOD;
}

// Reads what follows a marker.  Only text shaped as a directive is one: a
// word and '=', or one of the three forms' names; anything else is prose.
// BAD (with why) for a directive that is malformed or names no rule.
// end: where the reading stopped, past the last rule name read.
Directive readDirective(const std::string& text, std::size_t i, int& scope,
                        std::vector<std::string>& names, std::string& why, std::size_t& end)
{
    static const std::pair<const char*, int> FORMS[] = {
        {"disable-next-line", 1}, {"disable-file", 2}, {"disable", 0}, {"schema", 3}};
    while (i < text.size() && isBlank(text[i])) ++i;
    std::size_t word = i;
    while (i < text.size() && isNameChar(text[i])) ++i;
    std::size_t length = i - word;
    scope = -1;
    // scope is set even if the directive later proves malformed, so the caller can still tell
    // which form was meant.
    for (const auto& form : FORMS)
        if (sameWord(text, word, length, form.first)) scope = form.second;
    while (i < text.size() && isBlank(text[i])) ++i;
    bool equals = i < text.size() && text[i] == '=';
    end = i;
    // "vork-check: see below" is prose, having neither '=' nor a form's name. "vork-check:
    // disable" and "vork-check: foo=x" go on to be BAD.
    if (length == 0 || (!equals && scope < 0)) return Directive::PROSE;
    if (scope < 0 || !equals) {
        why =
            "a directive is 'vork-check: disable=RULES', 'disable-next-line=RULES', "
            "'disable-file=RULES' or 'schema=PATH'; this one does nothing";
        return Directive::BAD;
    }
    ++i;
    if (scope == 3) return readPath(text, i, names, why, end);
    // Reads names for as long as a comma follows. "disable=a, b because" gives a and b and ignores
    // the rest, while "disable=a," fails on the second pass, where no name follows the comma.
    for (;;) {
        while (i < text.size() && isBlank(text[i])) ++i;
        std::size_t start = i;
        while (i < text.size() && isNameChar(text[i])) ++i;
        end = i;
        if (i == start) {
            why = "the directive names no rule after '=' or ','; it silences nothing";
            return Directive::BAD;
        }
        names.push_back(text.substr(start, i - start));
        // The look for a comma uses its own index, so end stays right behind the last name and not
        // behind the blanks after it.
        std::size_t j = i;
        while (j < text.size() && isBlank(text[j])) ++j;
        if (j >= text.size() || text[j] != ',') break;
        i = j + 1;
    }
    const auto& rules = lintRules();
    for (const std::string& name : names) {
        // The binary search relies on lintRules() being sorted. Rule names, unlike the marker and
        // the forms, must match in letter case, and one unknown name makes the whole directive
        // BAD.
        if (name != "all" && !std::binary_search(rules.begin(), rules.end(), name)) {
            why = "the directive names '" + name +
                  "', which is no rule (nor 'all'); it "
                  "silences nothing";
            return Directive::BAD;
        }
    }
    return Directive::GOOD;
}

}  // namespace

std::vector<CheckDirective> checkDirectives(const std::string& comment, int line, int column)
{
    std::vector<CheckDirective> found;
    std::size_t walked = 0, after = 0;
    // The search goes on one character past the last marker, so one comment can yield several
    // directives.
    for (std::size_t at = findMark(comment, 0, "vork-check", &after); at != std::string::npos;
         at = findMark(comment, at + 1, "vork-check", &after)) {
        // Only the stretch since the previous marker is walked, with line and column carried over;
        // walked must therefore move on for prose as well, before the continue below.
        language::advance(comment.data(), walked, at, line, column);
        walked = at;
        int scope;
        CheckDirective d{CheckDirective::BAD, line, column, {}, {}};
        Directive kind = readDirective(comment, after, scope, d.rules, d.why, d.end);
        if (kind == Directive::PROSE) continue;
        d.form = scope == 3   ? CheckDirective::SCHEMA
                 : scope == 2 ? CheckDirective::FILE
                 : scope == 1 ? CheckDirective::NEXT_LINE
                 : scope == 0 ? CheckDirective::LINE
                              : CheckDirective::BAD;
        // scope stays BAD unless the reading succeeded, while form keeps what was named:
        // "disable=" ends with scope BAD and form LINE.
        if (kind == Directive::GOOD) d.scope = d.form;
        found.push_back(std::move(d));
    }
    return found;
}

int commentLastLine(const std::string& comment, int line)
{
    std::size_t end = comment.size();
    if (end > 0 && comment[end - 1] == '\n') --end;
    return line + static_cast<int>(std::count(comment.begin(), comment.begin() + end, '\n'));
}

bool holdsMarker(const std::string& comment)
{
    std::size_t after = 0;
    return findMark(comment, 0, "vork-check", &after) != std::string::npos ||
           findMark(comment, 0, "vork-fmt", &after) != std::string::npos;
}

FormatMark formatMark(const std::string& comment)
{
    static const std::pair<const char*, FormatMark> MARKS[] = {
        {"off", FormatMark::OFF}, {"on", FormatMark::ON}, {"skip", FormatMark::SKIP}};
    std::size_t after = 0;
    // Only the first vork-fmt marker counts; if an unknown word follows it, the result is NONE
    // even when a later marker is well formed.
    if (findMark(comment, 0, "vork-fmt", &after) == std::string::npos) return FormatMark::NONE;
    while (after < comment.size() && isBlank(comment[after])) ++after;
    std::size_t word = after;
    while (after < comment.size() && isNameChar(comment[after])) ++after;
    // The word ends at the first character that is no name character, so "vork-fmt: off for now"
    // still means OFF.
    for (const auto& mark : MARKS)
        if (sameWord(comment, word, after - word, mark.first)) return mark.second;
    return FormatMark::NONE;
}
