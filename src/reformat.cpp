// The formatter: a description laid out as the writer lays a file out (an
// indent of four blanks a level, a statement a line, keywords in lower
// case, "{ }" for an empty block), keeping what a person wrote: every
// comment as written and beside the statement it stood beside, every literal
// byte for byte, the order of everything, single blank lines between
// statements, and the file's line ends.
//
// It reads the lossless token stream, and walks the language's structure
// over the tokens that are not blanks or comments; the result is checked
// before it is returned: it must read as the same tokens, and so parse to
// the same value.  Some items are kept as written: those a "vork-fmt: skip"
// ends, those between "vork-fmt: off" and "on", and the smallest around a
// line whose warnings a vork-check directive silences, when laying it out
// would move what is on that line.
#include "reformat.hpp"

#include <algorithm>
#include <cstring>
#include <map>
#include <stdexcept>

#include <antlr/ANTLRException.hpp>

#include "chunk_input.hpp"
#include "directives.hpp"
#include "language.hpp"
#include "layout.hpp"
#include "tokens.hpp"
#include "vork.hpp"

namespace {

using language::asciiLower;

// Kinds come from the token stream's own table: compared by address.
bool blank(const LexToken& t) { return t.kind == TokenKind::WHITESPACE; }
bool commentary(const LexToken& t) { return t.kind == TokenKind::COMMENT; }

// An item as written: its first and last significant tokens (indexes
// among them) and its nesting level.
struct Item {
    std::size_t first, last;
    int level;
};

// The items to write as they stand: first significant token -> last.
using Kept = std::map<std::size_t, std::size_t>;

class Formatter {
public:
    Formatter(const std::string& source, const std::vector<LexToken>& tokens,
              const std::vector<std::size_t>& significant, const Kept& kept,
              std::vector<Item>& items, const std::function<void()>& poll)
        : source_(source), tokens_(tokens), significant_(significant), kept_(kept), items_(items),
          poll_(poll), out_(lineEnd(source, tokens))
    {
        items_.clear();
        out_.reserve(source.size() + source.size() / 4 + 64);
    }

    std::string run()
    {
        // header { key value ... } game "NAME" { statements installer {...} run {...} }
        unit(0, [this] {
            word(next(), 1);  // header
            block(1, true);
        });
        if (at_ < significant_.size()) {
            unit(0, [this] {
                word(next(), 1);  // game
                out_.space();
                word(next(), 1);  // its name
                block(1, false);
            });
        }
        trivia(tokens_.size(), 0, true, false);  // what follows the last brace
        out_.endLine();
        return std::move(out_.text());
    }

    // The file's line end: that of its first line end outside a literal.
    // "\r\r\n" tells nothing: it ends a line comment whose text ends in a
    // CR in a file of either kind.
    static const char* lineEnd(const std::string& s, const std::vector<LexToken>& tokens)
    {
        for (const LexToken& t : tokens) {
            if (!blank(t) && !commentary(t)) continue;
            const char* begin = s.data() + t.start;
            const char* end = s.data() + t.end;
            for (const char* at = begin; at < end; ++at) {
                at = static_cast<const char*>(
                    std::memchr(at, '\n', static_cast<std::size_t>(end - at)));
                if (at == nullptr) break;
                bool cr = at > begin && at[-1] == '\r';
                if (cr && at - 1 > begin && at[-2] == '\r') continue;
                return cr ? "\r\n" : "\n";
            }
        }
        return "\n";
    }

private:
    // An item at level: laid out by body, or written as it stands when it
    // is to be kept; recorded either way.
    template <class Body>
    void unit(int level, Body body)
    {
        std::size_t first = at_;
        item(level);
        auto kept = kept_.find(first);
        if (kept == kept_.end()) {
            body();
        } else {
            std::size_t from = significant_[first], to = significant_[kept->second];
            out_.put(source_.data() + tokens_[from].start, tokens_[to].end - tokens_[from].start);
            done_ = to + 1;
            at_ = kept->second + 1;
        }
        items_.push_back({first, at_ - 1, level});
    }

    std::string text(const LexToken& t) const { return source_.substr(t.start, t.end - t.start); }

    const LexToken& peek(std::size_t ahead = 0) const
    {
        static const LexToken none{"", 0, 0, 0, 0, 0, 0};
        std::size_t i = at_ + ahead;
        return i < significant_.size() ? tokens_[significant_[i]] : none;
    }

    // Whether a significant token ahead is t, in any letter case.
    bool peekIs(const char* t, std::size_t ahead = 0) const
    {
        const LexToken& k = peek(ahead);
        std::size_t n = std::strlen(t);
        if (k.end - k.start != n) return false;
        for (std::size_t i = 0; i < n; ++i)
            if (asciiLower(source_[k.start + i]) != t[i]) return false;
        return true;
    }

    // The index in tokens_ of the next significant token, taken.
    std::size_t next()
    {
        if (poll_ && at_ % POLL_EVERY == POLL_EVERY - 1) poll_();
        return significant_.at(at_++);
    }

    // Writes a significant token, after the comments before it: keywords in
    // lower case, everything else as written.
    void word(std::size_t index, int level)
    {
        trivia(index, level, false);
        const LexToken& t = tokens_[index];
        std::size_t at = out_.size();
        out_.put(source_.data() + t.start, t.end - t.start);
        if (t.kind == TokenKind::KEYWORD) {
            std::string& written = out_.text();
            for (std::size_t i = at; i < written.size(); ++i) written[i] = asciiLower(written[i]);
        }
        done_ = index + 1;
    }

    // The start of an item (a statement, a header entry, a top-level part)
    // at level: its comments on lines of their own, a blank line when the
    // source had one (but not first in a block), then a fresh line.
    void item(int level)
    {
        std::size_t index = at_ < significant_.size() ? significant_[at_] : tokens_.size();
        joinNext_ = false;
        trivia(index, level, true);
        if (joinNext_ && !out_.atLineStart()) out_.space();
        else out_.startLine(level);
        joinNext_ = false;
    }

    // The comments between the last token written and tokens_[index].
    // Between items (own) a comment on a line of its own stays on one, at
    // level; one on the line of the token before stays at the end of that
    // line.  Inside an item, comments stand where they stood, a blank apart.
    void trivia(std::size_t index, int level, bool own, bool blankAfter = true)
    {
        int feeds = 0;  // line ends since the last thing written
        for (std::size_t i = done_; i < index; ++i) {
            const LexToken& t = tokens_[i];
            if (blank(t)) {
                feeds += static_cast<int>(
                    std::count(source_.begin() + t.start, source_.begin() + t.end, '\n'));
                continue;
            }
            bool line = source_[t.end - 1] == '\n';
            bool lineAfter = line || (i + 1 < index && blank(tokens_[i + 1]) &&
                                      std::memchr(source_.data() + tokens_[i + 1].start, '\n',
                                                  tokens_[i + 1].end - tokens_[i + 1].start));
            comment(t, level, own, feeds > 0 || out_.atLineStart(), feeds >= 2, lineAfter);
            feeds = line ? 1 : 0;
        }
        if (own && blankAfter && feeds >= 2 && !out_.firstInBlock()) out_.blankLine();
        done_ = index;
    }

    void comment(const LexToken& t, int level, bool own, bool onItsOwnLine, bool blankBefore,
                 bool lineAfter)
    {
        std::string s = text(t);
        bool line = s[s.size() - 1] == '\n';
        if (line) {  // its line end is the file's, written by the layout
            s.pop_back();
            // A CR before the line end is the line end's, but for one that
            // a line feed alone would make part of the line end: the CR of
            // "\r\r\n" stays in a file whose lines end in LF.
            bool keptCR = !out_.crlf() && s.size() >= 2 && s[s.size() - 2] == '\r';
            if (!s.empty() && s[s.size() - 1] == '\r' && !keptCR) s.pop_back();
        }
        if (own && onItsOwnLine) {
            if (blankBefore && !out_.firstInBlock()) out_.blankLine();
            out_.startLine(level);
            out_.put(s);
            // A /* */ comment that the item follows on its line stays before it.
            joinNext_ = !line && !lineAfter;
            if (!joinNext_) out_.endLine();
            return;
        }
        // Inside an item, a comment on a line of its own stays on one,
        // indented as what follows it.
        if (onItsOwnLine && !out_.atLineStart()) out_.continuation(level);
        out_.space();
        out_.put(s);
        if (!line && !(onItsOwnLine && lineAfter)) out_.space();  // the item goes on after it
        else if (own) out_.endLine();
        else out_.continuation(level);  // the item goes on below
    }

    // "{", the statements (or header entries), "}": "{ }" when empty.
    void block(int level, bool header)
    {
        out_.space();
        word(next(), level);  // {
        out_.openBlock();
        if (header) {
            while (!peekIs("}")) {
                unit(level, [this, level] {
                    word(next(), level);
                    out_.space();
                    word(next(), level + 1);
                });
            }
        } else {
            statements(level);
        }
        close(level);
    }

    void close(int level)
    {
        std::size_t index = significant_.at(at_);
        trivia(index, level, true, false);  // no blank line last in a block
        out_.closeBlock(level - 1);
        word(next(), level);  // }
    }

    void statements(int level)
    {
        while (!peekIs("}")) {
            unit(level, [this, level] {
                if (peekIs("if")) {
                    word(next(), level);
                    condition(level);
                    block(level + 1, false);
                } else if ((peekIs("installer") || peekIs("run")) && peekIs("{", 1)) {
                    word(next(), level);
                    block(level + 1, false);
                } else {
                    word(next(), level);  // a key, gamenote, exe_name or volumename
                    out_.space();
                    word(next(), level + 1);
                }
            });
        }
    }

    // The condition up to its block's "{": a blank between tokens, none
    // inside parentheses.
    void condition(int level)
    {
        bool afterOpen = false;
        while (!peekIs("{")) {
            bool open = peekIs("(");
            if (!peekIs(")") && !afterOpen) out_.space();
            word(next(), level + 1);
            afterOpen = open;
        }
    }

    const std::string& source_;
    const std::vector<LexToken>& tokens_;
    const std::vector<std::size_t>& significant_;
    const Kept& kept_;
    std::vector<Item>& items_;
    const std::function<void()>& poll_;
    static const std::size_t POLL_EVERY = 1 << 14;  // significant tokens
    std::size_t at_ = 0;                            // the next significant token
    std::size_t done_ = 0;                          // the tokens before this are written
    bool joinNext_ = false;  // the last comment written shares its line with the next item
    Layout out_;
};

// The lines each non-blank token touches (from its first byte's to its
// last's; a line comment's own line end is not in it), in token order.
struct Lines {
    int first, last;
};

std::vector<Lines> lineSpans(const std::string& text, const std::vector<LexToken>& tokens,
                             std::vector<std::size_t>& nonBlank)
{
    std::vector<Lines> spans;
    for (std::size_t i = 0; i < tokens.size(); ++i) {
        const LexToken& t = tokens[i];
        if (blank(t)) continue;
        std::size_t end = t.end;
        if (end > t.start && text[end - 1] == '\n') --end;
        nonBlank.push_back(i);
        spans.push_back({t.line, t.line + static_cast<int>(std::count(text.begin() + t.start,
                                                                      text.begin() + end, '\n'))});
    }
    return spans;
}

// The tokens (indexes into spans) that touch line: a run, since tokens do
// not overlap.
std::pair<std::size_t, std::size_t> touching(const std::vector<Lines>& spans, int line)
{
    auto from = std::lower_bound(spans.begin(), spans.end(), line,
                                 [](const Lines& s, int l) { return s.last < l; });
    auto to = from;
    while (to != spans.end() && to->first <= line) ++to;
    return {static_cast<std::size_t>(from - spans.begin()),
            static_cast<std::size_t>(to - spans.begin())};
}

// What decides which items stay as written.
class Keeper {
public:
    Keeper(const std::string& source, const std::vector<LexToken>& tokens,
           const std::vector<std::size_t>& significant, Kept& kept)
        : source_(source), tokens_(tokens), significant_(significant), kept_(kept)
    {
    }

    // After a pass: the items that the vork-fmt directives keep.  Whether
    // any was added.
    bool marked(const std::vector<Item>& items)
    {
        index(items);
        bool added = false;
        for (std::size_t c = 0; c < tokens_.size(); ++c) {
            if (!commentary(tokens_[c])) continue;
            FormatMark mark = formatMark(text(c));
            if (mark == FormatMark::SKIP) added |= skip(c);
            if (mark != FormatMark::OFF) continue;
            std::size_t on = c + 1;
            while (on < tokens_.size() &&
                   !(commentary(tokens_[on]) && formatMark(text(on)) == FormatMark::ON))
                ++on;
            added |= off(c, on);
            c = on;
        }
        return added;
    }

    enum Pins { HELD, ADDED, WHOLE };

    // After a pass that gave out: where a directive's line holds other
    // tokens than it did, or they moved on it, the smallest item around
    // them is kept.  WHOLE when no item is around them.
    Pins pinned(const std::vector<Item>& items, const std::string& out,
                const std::vector<LexToken>& outTokens)
    {
        index(items);
        std::vector<std::size_t> nonBlank, outNonBlank;
        std::vector<Lines> before = lineSpans(source_, tokens_, nonBlank);
        std::vector<Lines> after = lineSpans(out, outTokens, outNonBlank);
        Pins found = HELD;
        for (std::size_t k = 0; k < nonBlank.size(); ++k) {
            const LexToken& t = tokens_[nonBlank[k]];
            if (!commentary(t)) continue;
            std::string comment = text(nonBlank[k]);
            for (const CheckDirective& d : checkDirectives(comment, t.line, t.column)) {
                if (d.scope != CheckDirective::LINE && d.scope != CheckDirective::NEXT_LINE)
                    continue;
                int line =
                    d.scope == CheckDirective::LINE ? d.line : commentLastLine(comment, t.line) + 1;
                int outLine = line + after[k].first - before[k].first;
                auto was = touching(before, line), is = touching(after, outLine);
                bool same = was == is;
                for (std::size_t j = was.first; same && j < was.second; ++j)
                    same = line - before[j].first == outLine - after[j].first;
                if (same) continue;
                std::size_t lo = std::min(was.first, is.first);
                std::size_t hi = std::max(was.second, is.second);
                Pins p = keepAround(nonBlank, lo, hi, nonBlank[k]);
                if (p == WHOLE) return WHOLE;
                found = ADDED;
            }
        }
        return found;
    }

private:
    std::string text(std::size_t i) const
    {
        return source_.substr(tokens_[i].start, tokens_[i].end - tokens_[i].start);
    }

    void index(const std::vector<Item>& items)
    {
        items_ = &items;
        byFirst_.clear();
        for (std::size_t i = 0; i < items.size(); ++i) byFirst_[items[i].first] = i;
    }

    // The significant token at or after token index i (its index among them).
    std::size_t sigAt(std::size_t i) const
    {
        return static_cast<std::size_t>(
            std::lower_bound(significant_.begin(), significant_.end(), i) - significant_.begin());
    }

    bool keep(std::size_t first, std::size_t last)
    {
        auto at = kept_.find(first);
        if (at != kept_.end() && at->second >= last) return false;
        kept_[first] = last;
        return true;
    }

    // A trailing "vork-fmt: skip": the smallest item that ends just before
    // it, on its line.
    bool skip(std::size_t c)
    {
        std::size_t s = sigAt(c);
        if (s == 0) return false;
        std::size_t before = significant_[s - 1];
        if (std::memchr(source_.data() + tokens_[before].end, '\n',
                        tokens_[c].start - tokens_[before].end) != nullptr)
            return false;
        const Item* best = nullptr;
        for (const Item& item : *items_)
            if (item.last == s - 1 && (best == nullptr || item.first > best->first)) best = &item;
        return best != nullptr && keep(best->first, best->last);
    }

    // The items of one level from the first after "vork-fmt: off" (token
    // c) up to the "on" (token on, or the end), or to their block's end.
    bool off(std::size_t c, std::size_t on)
    {
        std::size_t s = sigAt(c);
        auto first = byFirst_.find(s);
        if (first == byFirst_.end()) return false;
        const Item* item = &(*items_)[first->second];
        if (significant_[item->last] > on) return false;
        std::size_t last = item->last;
        for (;;) {
            auto nextItem = byFirst_.find(last + 1);
            if (nextItem == byFirst_.end()) break;
            const Item& next = (*items_)[nextItem->second];
            if (next.level != item->level || significant_[next.last] > on) break;
            last = next.last;
        }
        return keep(item->first, last);
    }

    // The smallest item around the significant tokens among nonBlank[lo,
    // hi), or around the comment when there are none, that is not kept yet.
    Pins keepAround(const std::vector<std::size_t>& nonBlank, std::size_t lo, std::size_t hi,
                    std::size_t comment)
    {
        std::size_t from = comment, to = comment;
        bool any = false;
        for (std::size_t j = lo; j < hi; ++j) {
            if (commentary(tokens_[nonBlank[j]])) continue;
            if (!any) from = nonBlank[j];
            to = nonBlank[j];
            any = true;
        }
        const Item* best = nullptr;
        for (const Item& item : *items_) {
            if (significant_[item.first] > from || significant_[item.last] < to) continue;
            auto at = kept_.find(item.first);
            if (at != kept_.end() && at->second >= item.last) continue;
            if (best == nullptr || item.last - item.first < best->last - best->first) best = &item;
        }
        if (best == nullptr) return WHOLE;
        keep(best->first, best->last);
        return ADDED;
    }

    const std::string& source_;
    const std::vector<LexToken>& tokens_;
    const std::vector<std::size_t>& significant_;
    Kept& kept_;
    const std::vector<Item>* items_ = nullptr;
    std::map<std::size_t, std::size_t> byFirst_;
};

// The same text without its final line end.
std::size_t withoutLineEnd(const char* s, std::size_t n)
{
    if (n > 0 && s[n - 1] == '\n') --n;
    if (n > 0 && s[n - 1] == '\r') --n;
    return n;
}

// Matches out's tokens, as they come, with source's: the same tokens but
// for blanks, the case of keywords and the line ends of line comments.  The
// parser sees nothing but the tokens' types and texts (keywords in any case
// are the same type), so the same tokens give the same value; the value's
// lines alone may differ.
class TokenMatch {
public:
    TokenMatch(const std::string& source, const std::vector<LexToken>& tokens,
               const std::string& out)
        : source_(source), tokens_(tokens), out_(out)
    {
    }

    void operator()(const std::vector<LexToken>& run)
    {
        for (const LexToken& u : run) {
            if (blank(u)) continue;
            while (i_ < tokens_.size() && blank(tokens_[i_])) ++i_;
            if (i_ == tokens_.size()) throw std::logic_error("reformatting would add a token");
            if (!same(tokens_[i_], u)) throw std::logic_error("reformatting would change a token");
            ++i_;
        }
    }

    void finish()
    {
        while (i_ < tokens_.size() && blank(tokens_[i_])) ++i_;
        if (i_ != tokens_.size()) throw std::logic_error("reformatting would drop a token");
    }

private:
    bool same(const LexToken& t, const LexToken& u) const
    {
        std::size_t n = t.end - t.start, m = u.end - u.start;
        if (commentary(t)) {
            n = withoutLineEnd(source_.data() + t.start, n);
            m = withoutLineEnd(out_.data() + u.start, m);
        }
        if (t.kind != u.kind || m != n) return false;
        if (t.kind != TokenKind::KEYWORD)
            return std::memcmp(source_.data() + t.start, out_.data() + u.start, n) == 0;
        for (std::size_t i = 0; i < n; ++i)
            if (asciiLower(source_[t.start + i]) != asciiLower(out_[u.start + i])) return false;
        return true;
    }

    const std::string& source_;
    const std::vector<LexToken>& tokens_;
    const std::string& out_;
    std::size_t i_ = 0;  // the next of source's tokens to match
};

// Checks that out reads as the same tokens as source (TokenMatch); out's
// tokens are kept in *keep when it is given, and otherwise are looked at a
// few thousand at a time.
void checked(const std::string& source, const std::vector<LexToken>& tokens, const std::string& out,
             const std::string& filename, const std::function<void()>& poll,
             std::vector<LexToken>* keep = nullptr)
{
    TokenMatch match(source, tokens, out);
    try {
        PolledMemoryInput input(out.data(), out.size(), poll);
        if (keep) {
            *keep = lexTokens(input, out, filename);
            match(*keep);
        } else {
            lexTokenRuns(input, out, filename, std::ref(match));
        }
    } catch (antlr::ANTLRException&) {
        throw std::logic_error("reformatting would break the file");
    }
    match.finish();
}

// Whether any comment holds a directive that the layout must heed: of
// vork-fmt (marks), or one silencing a line (pins).
void directivesIn(const std::string& source, const std::vector<LexToken>& tokens, bool& marks,
                  bool& pins)
{
    marks = pins = false;
    for (const LexToken& t : tokens) {
        if (!commentary(t)) continue;
        std::string comment = source.substr(t.start, t.end - t.start);
        marks = marks || formatMark(comment) != FormatMark::NONE;
        for (const CheckDirective& d : checkDirectives(comment, t.line, t.column))
            pins = pins || d.scope == CheckDirective::LINE || d.scope == CheckDirective::NEXT_LINE;
    }
}

}  // namespace

std::string reformatDescription(const std::string& source, const std::string& filename,
                                const std::function<void()>& poll)
{
    // Parsed as loading parses, so a broken file fails as loading fails;
    // the tokens come from the same pass.
    std::vector<LexToken> tokens;
    parseWithTokens(source, filename, tokens, poll);
    std::vector<std::size_t> significant;
    significant.reserve(tokens.size() / 2 + 1);
    for (std::size_t i = 0; i < tokens.size(); ++i)
        if (!blank(tokens[i]) && !commentary(tokens[i])) significant.push_back(i);

    Kept kept;
    std::vector<Item> items;
    Keeper keeper(source, tokens, significant, kept);
    auto pass = [&] { return Formatter(source, tokens, significant, kept, items, poll).run(); };
    bool marks, pins;
    directivesIn(source, tokens, marks, pins);
    std::string out = pass();
    if (marks && keeper.marked(items)) out = pass();
    // The tokens of the result are kept only when the lines must be held.
    std::vector<LexToken> outTokens;
    checked(source, tokens, out, filename, poll, pins ? &outTokens : nullptr);
    // Each round keeps a larger item, so the rounds are at most the items.
    for (std::size_t round = 0; pins; ++round) {
        Keeper::Pins p = keeper.pinned(items, out, outTokens);
        if (p == Keeper::HELD) break;
        if (p == Keeper::WHOLE || round > items.size()) {
            // Nothing smaller keeps the lines: the file stays as written.
            out = source;
            if (out.empty() || out.back() != '\n') out += Formatter::lineEnd(source, tokens);
            checked(source, tokens, out, filename, poll);
            break;
        }
        out = pass();
        checked(source, tokens, out, filename, poll, &outTokens);
    }
    return out;
}
