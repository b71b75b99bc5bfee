#include "fixes.hpp"

#include <algorithm>
#include <memory>
#include <tuple>
#include <utility>

#include <antlr/ANTLRException.hpp>

#include "chunk_input.hpp"
#include "directives.hpp"
#include "language.hpp"
#include "lint_rules.hpp"
#include "shape.hpp"
#include "tokens.hpp"
#include "vork.hpp"
#include "vork_parse.hpp"

namespace {

const std::string FILENAME = "<string>";  // as loads() names a text

struct Release {
    void operator()(VORK::File* f) const { VORK::release(f); }
};
using Tree = std::unique_ptr<VORK::File, Release>;

Tree load(const std::string& text)
{
    MemoryInput input(text.data(), text.size());
    return Tree(parseDescription(input, FILENAME));
}

bool fixable(const std::string& rule)
{
    static const std::set<std::string> names = [] {
        std::set<std::string> out;
        for (const LintRule& r : lintRuleTable())
            if (r.fixable) out.insert(r.name);
        return out;
    }();
    return names.count(rule) != 0;
}

// Python's bytes.strip() blanks.
bool isBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

bool blank(const std::string& data, std::size_t from, std::size_t to)
{
    for (std::size_t i = from; i < to; ++i)
        if (!isBlank(data[i])) return false;
    return true;
}

bool isStatement(ShapeListener::Kind kind)
{
    return kind == ShapeListener::SETTING || kind == ShapeListener::GAMENOTE ||
           kind == ShapeListener::EXE || kind == ShapeListener::VOLUME;
}

bool present(const ShapeSpan& s) { return s.start != ShapeSpan::NONE && s.end != ShapeSpan::NONE; }

// One text with its warnings, and what finding their edits looks up: its
// parts, its tokens' places and where its lines start.
class Text {
public:
    Text(const std::string& data, const FixLinter& lint) : data(data)
    {
        ShapeBuilder shape;
        findings = lint(data, &shape);
        parts_ = std::move(shape.parts);
    }

    // Made once the text has warnings to fix.
    void index()
    {
        MemoryInput input(data.data(), data.size());
        tokens = lexTokens(input, data, FILENAME);
        for (const LexToken& t : tokens) {
            starts.push_back(t.start);
            ends.push_back(t.end);
        }
        lines_.push_back(0);
        for (std::size_t at = data.find('\n'); at != std::string::npos;
             at = data.find('\n', at + 1))
            lines_.push_back(at + 1);
        for (std::size_t i = 0; i < parts_.size(); ++i)
            if (isStatement(parts_[i].kind) && present(parts_[i].word)) statements_.push_back(i);
    }

    // The byte offset of a place (line and column from 1, a column a byte,
    // tab stops every TAB_STOP columns), at most the end of its line.
    std::size_t offset(int line, int column) const
    {
        if (line < 1) line = 1;
        if (static_cast<std::size_t>(line) > lines_.size()) return data.size();
        std::size_t at = lines_[static_cast<std::size_t>(line) - 1];
        std::size_t end = std::min(data.find('\n', at), data.size());
        long long col = 1;
        for (;;) {
            std::size_t tab = data.find('\t', at);
            long long run = static_cast<long long>(tab) - static_cast<long long>(at);
            if (tab >= end || col + run >= column) {
                long long to = static_cast<long long>(at) + (column - col);
                to = std::min(to, static_cast<long long>(end));
                return std::max(at, static_cast<std::size_t>(std::max(to, 0LL)));
            }
            col = language::columnAfterTab(static_cast<int>(col + run));
            at = tab + 1;
        }
    }

    std::size_t firstStartingAt(std::size_t at) const
    {
        return static_cast<std::size_t>(std::lower_bound(starts.begin(), starts.end(), at) -
                                        starts.begin());
    }

    // The statement whose key or keyword starts at start, or null.
    const ShapePart* statementAt(std::size_t start) const
    {
        auto i = std::lower_bound(
            statements_.begin(), statements_.end(), start,
            [this](std::size_t part, std::size_t at) { return parts_[part].word.start < at; });
        if (i == statements_.end() || parts_[*i].word.start != start) return nullptr;
        return &parts_[*i];
    }

    // The last of the header's definitions of the same key before the one
    // given, or null.
    const ShapePart* earlierKey(const ShapePart& key) const
    {
        int header = -1;
        for (std::size_t i = 0; i < parts_.size() && header < 0; ++i)
            if (parts_[i].parent < 0 && parts_[i].kind == ShapeListener::HEADER)
                header = static_cast<int>(i);
        const ShapePart* found = nullptr;
        std::string word = wordOf(key);
        for (const ShapePart& p : parts_)
            if (p.parent == header && header >= 0 && present(p.word) &&
                p.word.start < key.word.start && wordOf(p) == word)
                found = &p;
        return found;
    }

    const std::string& data;
    std::vector<LintFinding> findings;
    std::vector<LexToken> tokens;
    std::vector<std::size_t> starts, ends;

private:
    std::string wordOf(const ShapePart& p) const
    {
        return data.substr(p.word.start, p.word.end - p.word.start);
    }

    std::vector<ShapePart> parts_;
    std::vector<std::size_t> statements_;  // the parts that are statements, by their words' starts
    std::vector<std::size_t> lines_;
};

std::optional<FixEdit> removal(const Text& t, const ShapePart& definition, const std::string& rule)
{
    // A definition: its word and its value, and a "#" or "//" note after it
    // on its line.  A comment that goes on past the line, or holds a
    // directive, stays: at the definition's place when it was first on its
    // line.
    const std::string& data = t.data;
    std::size_t start = definition.word.start, end = definition.value.end;
    for (std::size_t i = t.firstStartingAt(definition.word.end); i < t.firstStartingAt(end); ++i)
        if (t.tokens[i].kind == TokenKind::COMMENT)
            return std::nullopt;  // a comment inside the definition stays, and so does it
    std::size_t after = t.firstStartingAt(end);
    if (after < t.tokens.size() && t.tokens[after].kind == TokenKind::WHITESPACE &&
        data.find('\n', t.tokens[after].start) >= t.tokens[after].end)
        ++after;
    std::size_t lineStart = start ? data.rfind('\n', start - 1) + 1 : 0;
    if (after < t.tokens.size() && t.tokens[after].kind == TokenKind::COMMENT) {
        const LexToken& comment = t.tokens[after];
        std::string note = data.substr(comment.start, comment.end - comment.start);
        // A note that may steer the tools stays, prose that mentions a
        // marker too: keeping a note is never wrong.
        if ((note.compare(0, 1, "#") == 0 || note.compare(0, 2, "//") == 0) && !holdsMarker(note)) {
            end = comment.end;
            if (end && data[end - 1] == '\n') {
                --end;
                if (end && data[end - 1] == '\r') --end;
            }
        } else if (blank(data, lineStart, start)) {
            end = comment.start;
        }
    }
    // Alone on its line: the whole line goes.
    std::size_t lineEnd = data.find('\n', end);
    lineEnd = lineEnd == std::string::npos ? data.size() : lineEnd + 1;
    if (blank(data, lineStart, start) && blank(data, end, lineEnd)) {
        start = lineStart;
        end = lineEnd;
    } else if (start && (data[start - 1] == ' ' || data[start - 1] == '\t')) {
        while (end < data.size() && (data[end] == ' ' || data[end] == '\t'))
            ++end;  // one blank stays between what was on either side
    }
    return FixEdit{start, end, "",
                   rule == rule::HEADER_NAME_REPLACED
                       ? "removed the name key, which the game's name replaces"
                       : "removed the definition that a later one replaces"};
}

// The edit that mends a warning of a rule with a fix, or none.
std::optional<FixEdit> editFor(const Text& t, const LintFinding& w)
{
    const std::string& data = t.data;
    std::size_t at = t.offset(w.line, w.column);
    if (w.rule == rule::ESCAPE_NOT_TRANSLATED) {
        std::string escaped = data.substr(std::min(at + 1, data.size()), 1);
        return FixEdit{at, std::min(at + 1, data.size()), "",
                       "dropped the backslash before \"" + escaped + "\", which gave " + escaped +
                           " already; write a real tab or line break as the character itself"};
    }
    if (w.rule == rule::STRAY_CARRIAGE_RETURN) {
        std::size_t i = static_cast<std::size_t>(
            std::lower_bound(t.ends.begin(), t.ends.end(), at + 1) - t.ends.begin());
        if (i == t.tokens.size() || at >= data.size() || data[at] != '\r') return std::nullopt;
        const LexToken& token = t.tokens[i];
        if (token.kind == TokenKind::WHITESPACE || data.compare(token.start, 2, "/*") == 0)
            return FixEdit{at, at + 1, "\r\n", "made the CR a CRLF line end, as editors show it"};
        if (token.kind == TokenKind::COMMENT)
            return FixEdit{at, at + 1, "",
                           "dropped the CR, which editors show as the comment's end"};
        return std::nullopt;
    }
    if (w.rule == rule::EXPANSION_EMPTY) {
        std::size_t i = t.firstStartingAt(at);
        if (i == t.tokens.size() || t.tokens[i].start != at) return std::nullopt;
        return FixEdit{at, t.tokens[i].end, "\"\"",
                       "replaced the expansion with \"\", the value it gives"};
    }
    const ShapePart* definition = t.statementAt(at);
    if (!definition || !present(definition->value)) return std::nullopt;
    if (w.rule == rule::HEADER_KEY_REPEATED) {
        // The warning stands at the key given again; the one it replaces goes.
        definition = t.earlierKey(*definition);
        if (!definition) return std::nullopt;
    }
    return removal(t, *definition, w.rule);
}

// The word a warning stands at, written as the one that would mend it; none
// when the warning does not stand at a word.
std::optional<FixEdit> renameFor(const Text& t, const LintFinding& w)
{
    std::size_t at = t.offset(w.line, w.column);
    std::size_t i = t.firstStartingAt(at);
    if (i == t.tokens.size() || t.tokens[i].start != at ||
        t.tokens[i].kind != TokenKind::IDENTIFIER)
        return std::nullopt;
    std::string old = t.data.substr(at, t.tokens[i].end - at);
    FixEdit e{at, t.tokens[i].end, w.replacement,
              std::string(w.rule == rule::MISSPELLED_KEYWORD ? "changed the misspelt keyword"
                                                             : "renamed") +
                  ": '" + old + "' to '" + w.replacement + "'"};
    e.renames = true;
    return e;
}

// data with edits, which do not overlap, made.
std::string applied(const std::string& data, std::vector<const FixEdit*> edits)
{
    std::sort(edits.begin(), edits.end(), [](const FixEdit* a, const FixEdit* b) {
        return std::tie(a->start, a->end, a->replacement) <
               std::tie(b->start, b->end, b->replacement);
    });
    std::string out;
    std::size_t at = 0;
    for (const FixEdit* e : edits) {
        out.append(data, at, e->start - at);
        out += e->replacement;
        at = e->end;
    }
    out.append(data, at, std::string::npos);
    return out;
}

class Checks {
public:
    Checks(const FixOptions& options, std::size_t& loads) : options_(options), loads_(loads) {}

    // Whether text loads to value (but for the statements' lines).
    bool keeps(const std::string& text, const VORK::File& value)
    {
        ++loads_;
        bool same;
        try {
            same = VORK::sameValue(value, *load(text));
        } catch (antlr::ANTLRException&) {
            same = false;
        }
        if (options_.poll) options_.poll();
        return same;
    }

    // A rename's result loads, the warning is gone, and only that word
    // changed: the text has a token of the new word where the old one was.
    bool renamedSoundly(const std::string& candidate, const LintFinding& w, std::size_t start,
                        std::size_t length)
    {
        std::vector<LintFinding> found;
        try {
            found = options_.lint(candidate, nullptr);
        } catch (antlr::ANTLRException&) {
            return false;
        }
        if (options_.poll) options_.poll();
        for (const LintFinding& f : found)
            if (f.line == w.line && f.column == w.column && f.rule == w.rule) return false;
        MemoryInput input(candidate.data(), candidate.size());
        for (const LexToken& t : lexTokens(input, candidate, FILENAME))
            if (t.start >= start) return t.start == start && t.end == start + length;
        return false;
    }

    const FixOptions& options() const { return options_; }

private:
    const FixOptions& options_;
    std::size_t& loads_;
};

struct Candidate {
    FixEdit edit;
    const LintFinding* warning;
};

std::vector<const FixEdit*> editsOf(const std::vector<const Candidate*>& candidates)
{
    std::vector<const FixEdit*> out;
    for (const Candidate* c : candidates) out.push_back(&c->edit);
    return out;
}

// accepted, and those of candidates that load to value with them: all at
// once when they do, else each half in turn.
std::vector<const Candidate*> soundFixes(const std::string& data, const VORK::File& value,
                                         const std::vector<const Candidate*>& candidates,
                                         std::vector<const Candidate*> accepted, Checks& checks)
{
    if (candidates.empty()) return accepted;
    std::vector<const Candidate*> trial = accepted;
    trial.insert(trial.end(), candidates.begin(), candidates.end());
    if (checks.keeps(applied(data, editsOf(trial)), value)) return trial;
    if (candidates.size() == 1) return accepted;
    std::size_t half = candidates.size() / 2;
    std::vector<const Candidate*> first(candidates.begin(), candidates.begin() + half);
    std::vector<const Candidate*> second(candidates.begin() + half, candidates.end());
    return soundFixes(data, value, second, soundFixes(data, value, first, accepted, checks),
                      checks);
}

std::optional<FixEdit> found(const Text& t, const LintFinding& w, const FixOptions& options)
{
    std::optional<FixEdit> e = fixable(w.rule) ? editFor(t, w) : renameFor(t, w);
    if (e && options.amend) options.amend(t.data, *e);
    return e;
}

// Whether a warning is to be fixed: by its rule's fix, or, with unsafe, by
// writing the word that mends it.
bool fixAsked(const LintFinding& w, const FixOptions& options)
{
    return fixable(w.rule) || (options.unsafe && !w.replacement.empty());
}

// One round: the fixes of the text's warnings that do not overlap (the
// later one in the text first), each kept only when the result loads to
// value (a rename, when it is sound).  All of them are checked with one
// load, and only when that fails are they halved until each fault is
// found.
std::string fixRound(const std::string& data, const VORK::File& value, Checks& checks,
                     FixRound& round)
{
    const FixOptions& options = checks.options();
    Text t(data, options.lint);
    std::vector<const LintFinding*> warnings;
    for (const LintFinding& w : t.findings)
        if (options.rules.count(w.rule) && fixAsked(w, options)) warnings.push_back(&w);
    if (warnings.empty()) return data;
    t.index();
    std::vector<Candidate> edits;
    for (const LintFinding* w : warnings)
        if (std::optional<FixEdit> e = found(t, *w, options)) edits.push_back({std::move(*e), w});
    std::vector<const Candidate*> byStart;
    for (const Candidate& c : edits) byStart.push_back(&c);
    std::stable_sort(byStart.begin(), byStart.end(), [](const Candidate* a, const Candidate* b) {
        return a->edit.start > b->edit.start;
    });
    std::vector<const Candidate*> chosen, keeping;
    std::size_t covered = data.size() + 1;
    for (const Candidate* c : byStart) {
        if (c->edit.end <= covered) {  // else it overlaps a later one: the next round sees it
            chosen.push_back(c);
            covered = c->edit.start;
        }
    }
    for (const Candidate* c : chosen)
        if (!c->edit.renames) keeping.push_back(c);
    // The value is checked once for the fixes that keep it; a rename is
    // checked on its own.
    std::vector<const Candidate*> kept = soundFixes(data, value, keeping, {}, checks);
    std::vector<const FixEdit*> made = editsOf(kept);
    for (const Candidate* c : chosen) {
        if (!c->edit.renames) continue;
        // with the fixes after it, which move nothing before it
        std::vector<const FixEdit*> trial;
        for (const FixEdit* m : made)
            if (m->start >= c->edit.end) trial.push_back(m);
        trial.push_back(&c->edit);
        if (checks.renamedSoundly(applied(data, trial), *c->warning, c->edit.start,
                                  c->edit.replacement.size())) {
            made.push_back(&c->edit);
            kept.push_back(c);
        }
    }
    std::stable_sort(kept.begin(), kept.end(), [](const Candidate* a, const Candidate* b) {
        return a->edit.start < b->edit.start;
    });
    for (const Candidate* c : kept) {
        round.edits.push_back({c->edit.start, c->edit.end, c->edit.replacement.size()});
        round.made.push_back(
            {c->warning->rule, c->edit.what, t.offset(c->warning->line, c->warning->column)});
    }
    return applied(data, made);
}

}  // namespace

std::vector<LintFinding> lintWithoutSchema(const std::string& text, ShapeBuilder* shape)
{
    MemoryInput input(text.data(), text.size());
    LintOptions options;
    options.shape = shape;
    return lintDescription(input, FILENAME, options);
}

FixResult fixDescription(const std::string& text, const FixOptions& options)
{
    FixResult result;
    Checks checks(options, result.loads);
    ++result.loads;
    Tree value = load(text);
    result.text = text;
    // Each round shortens the text or removes a warning for good (a rename
    // leads to a key that is not deprecated: the schema reader sees to it);
    // the bound only guards against fixes that would undo each other.
    for (std::size_t i = 0; i <= text.size(); ++i) {
        FixRound round;
        std::string fixed = fixRound(result.text, *value, checks, round);
        if (round.made.empty()) break;
        result.text = std::move(fixed);
        if (std::any_of(round.made.begin(), round.made.end(),
                        [](const FixRound::Made& m) { return !fixable(m.rule); })) {
            ++result.loads;
            value = load(result.text);  // a rename changed it
        }
        result.rounds.push_back(std::move(round));
    }
    return result;
}

std::vector<std::optional<FixEdit>>
fixEdits(const std::string& text, const std::vector<FixWanted>& wanted, const FixOptions& options)
{
    std::size_t loads = 0;
    Checks checks(options, loads);
    Text t(text, options.lint);
    t.index();
    Tree value;
    std::vector<std::optional<FixEdit>> out;
    for (const FixWanted& want : wanted) {
        const LintFinding* w = nullptr;
        for (const LintFinding& f : t.findings)
            if (f.line == want.line && f.column == want.column && f.rule == want.rule) {
                w = &f;
                break;
            }
        std::optional<FixEdit> e;
        if (w && fixAsked(*w, options)) e = found(t, *w, options);
        if (e && !e->renames) {
            if (!value) value = load(text);
            if (!checks.keeps(applied(text, {&*e}), *value)) e.reset();
        } else if (e && !checks.renamedSoundly(applied(text, {&*e}), *w, e->start,
                                               e->replacement.size())) {
            e.reset();
        }
        out.push_back(std::move(e));
    }
    return out;
}
