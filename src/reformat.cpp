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
// the same value.
#include "reformat.hpp"

#include <algorithm>
#include <cstring>
#include <stdexcept>

#include <antlr/ANTLRException.hpp>

#include "chunk_input.hpp"
#include "layout.hpp"
#include "tokens.hpp"
#include "vork.hpp"

namespace {

char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Kinds come from the token stream's own table: compared by address.
bool blank(const LexToken& t) { return t.kind == TokenKind::WHITESPACE; }
bool commentary(const LexToken& t) { return t.kind == TokenKind::COMMENT; }

class Formatter {
public:
    Formatter(const std::string& source, const std::vector<LexToken>& tokens)
        : source_(source), tokens_(tokens), out_(crlf(source) ? "\r\n" : "\n")
    {
        significant_.reserve(tokens_.size() / 2 + 1);
        for (std::size_t i = 0; i < tokens_.size(); ++i)
            if (!blank(tokens_[i]) && !commentary(tokens_[i]))
                significant_.push_back(i);
        out_.reserve(source.size() + source.size() / 4 + 64);
    }

    std::string run()
    {
        // header { key value ... } game "NAME" { statements installer {...} run {...} }
        item(0);
        word(next(), 1);  // header
        block(1, true);
        item(0);
        word(next(), 1);  // game
        out_.space();
        word(next(), 1);  // its name
        block(1, false);
        trivia(tokens_.size(), 0, true, false);  // what follows the last brace
        out_.endLine();
        return std::move(out_.text());
    }

private:
    // A file written with CRLF throughout stays so.
    static bool crlf(const std::string& s)
    {
        const char* p = s.data();
        const char* end = p + s.size();
        bool any = false;
        while (const void* found = std::memchr(p, '\n', static_cast<std::size_t>(end - p))) {
            const char* feed = static_cast<const char*>(found);
            if (feed == s.data() || feed[-1] != '\r') return false;
            any = true;
            p = feed + 1;
        }
        return any;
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
            if (lower(source_[k.start + i]) != t[i]) return false;
        return true;
    }

    // The index in tokens_ of the next significant token, taken.
    std::size_t next() { return significant_.at(at_++); }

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
            for (std::size_t i = at; i < written.size(); ++i) written[i] = lower(written[i]);
        }
        done_ = index + 1;
    }

    // The start of an item (a statement, a header entry, a top-level part)
    // at level: its comments on lines of their own, a blank line when the
    // source had one (but not first in a block), then a fresh line.
    void item(int level)
    {
        std::size_t index = at_ < significant_.size() ? significant_[at_] : tokens_.size();
        trivia(index, level, true);
        out_.startLine(level);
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
                feeds += static_cast<int>(std::count(source_.begin() + t.start,
                                                     source_.begin() + t.end, '\n'));
                continue;
            }
            bool line = source_[t.end - 1] == '\n';
            comment(t, level, own, feeds > 0 || out_.atLineStart(), feeds >= 2);
            feeds = line ? 1 : 0;
        }
        if (own && blankAfter && feeds >= 2 && !out_.firstInBlock()) out_.blankLine();
        done_ = index;
    }

    void comment(const LexToken& t, int level, bool own, bool onItsOwnLine, bool blankBefore)
    {
        std::string s = text(t);
        bool line = s[s.size() - 1] == '\n';
        if (line) {  // its line end is the file's, written by the layout
            s.pop_back();
            if (out_.crlf() && !s.empty() && s[s.size() - 1] == '\r') s.pop_back();
        }
        if (own && onItsOwnLine) {
            if (blankBefore && !out_.firstInBlock()) out_.blankLine();
            out_.startLine(level);
            out_.put(s);
            out_.endLine();
            return;
        }
        out_.space();
        out_.put(s);
        if (!line)
            out_.space();  // the item goes on after it
        else if (own)
            out_.endLine();
        else
            out_.continuation(level);  // the item goes on below
    }

    // "{", the statements (or header entries), "}": "{ }" when empty.
    void block(int level, bool header)
    {
        out_.space();
        word(next(), level);  // {
        out_.openBlock();
        if (header) {
            while (!peekIs("}")) {
                item(level);
                word(next(), level);
                out_.space();
                word(next(), level + 1);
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
            item(level);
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
    std::vector<std::size_t> significant_;
    std::size_t at_ = 0;    // the next significant token
    std::size_t done_ = 0;  // the tokens before this are written
    Layout out_;
};

}  // namespace

std::string reformatDescription(const std::string& source, const std::string& filename)
{
    // Parsed as loading parses, so a broken file fails as loading fails;
    // the tokens come from the same pass.
    std::vector<LexToken> tokens;
    VORK::release(parseWithTokens(source, filename, tokens));
    std::string out = Formatter(source, tokens).run();

    // Checked: the result reads as the same tokens, but for blanks and the
    // case of keywords.  The parser sees nothing but the tokens' types and
    // texts (keywords in any case are the same type), so the same tokens
    // give the same value; the value's lines alone may differ.
    std::vector<LexToken> outTokens;
    try {
        MemoryInput input(out.data(), out.size());
        outTokens = lexTokens(input, out, filename);
    } catch (antlr::ANTLRException&) {
        throw std::logic_error("reformatting would break the file");
    }
    std::size_t j = 0;
    for (const LexToken& t : tokens) {
        if (blank(t)) continue;
        while (j < outTokens.size() && blank(outTokens[j])) ++j;
        if (j == outTokens.size()) throw std::logic_error("reformatting would drop a token");
        const LexToken& u = outTokens[j];
        std::size_t n = t.end - t.start;
        bool same = t.kind == u.kind && u.end - u.start == n;
        if (same && t.kind != TokenKind::KEYWORD) {
            same = std::memcmp(source.data() + t.start, out.data() + u.start, n) == 0;
        } else {
            for (std::size_t i = 0; same && i < n; ++i)
                same = lower(source[t.start + i]) == out[u.start + i];
        }
        if (!same) throw std::logic_error("reformatting would change a token");
        ++j;
    }
    while (j < outTokens.size() && blank(outTokens[j])) ++j;
    if (j != outTokens.size()) throw std::logic_error("reformatting would add a token");
    return out;
}
