// The lexer's base: the runtime's character scanner, reading its characters
// from a window of bytes instead of through the runtime's input queue.
//
// The generated lexer calls LA, match, consume and the rest on itself; the
// overrides here are final, so those calls bind to these inline versions.
// They keep the runtime's behaviour exactly: the same characters, the same
// text, the same line and column (tab stops included), the same exceptions
// at the same places.  The window holds at least the lookahead the lexer
// asks for and is refilled from the input when it runs short; only a refill
// leaves the inline path.
//
// setRuntimePath(true) sends every call to the runtime's own implementation
// instead: the reference the window path is tested against.
//
// Lines and columns stop at INT_MAX: going past it fails with a recognition
// error at that position instead of wrapping.
#ifndef VORK_WINDOW_SCANNER_HPP
#define VORK_WINDOW_SCANNER_HPP

#include <climits>
#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include <antlr/BitSet.hpp>
#include <antlr/TokenRefCount.hpp>
#include <antlr/CharScanner.hpp>
#include <antlr/InputBuffer.hpp>
#include <antlr/LexerSharedInputState.hpp>
#include <antlr/MismatchedCharException.hpp>

#include "language.hpp"
#include "pooled_token.hpp"

class ChunkInput;

// What a linter wants of the lexer beside its tokens: each comment, with its
// text and where it starts, and each escape, with where its backslash
// stands and what follows the backslash, as written.
class LexNotes {
public:
    virtual void comment(int line, int column, const std::string& text) = 0;
    virtual void escape(int line, int column, const std::string& escaped) = 0;
    // A CR that no LF follows, just read at line and column.
    virtual void strayCarriageReturn(int /*line*/, int /*column*/) {}

protected:
    ~LexNotes() = default;
};

// The few calls made for every character are inlined into the rules.
#define HOT inline __attribute__((always_inline))

class WindowScanner : public antlr::CharScanner {
public:
    WindowScanner(antlr::InputBuffer& input, bool caseSensitive);
    WindowScanner(antlr::InputBuffer* input, bool caseSensitive);
    WindowScanner(const antlr::LexerSharedInputState& state, bool caseSensitive);
    ~WindowScanner() override;

    // Before the first token: read through the runtime's own path.
    void setRuntimePath(bool on) { runtime_ = on; }

    // Reads its input again from the start (its place back at line 1,
    // column 1), keeping its window, tables and tokens: for a lexer asked
    // about many small texts in turn.
    void restart();

    // On the window path: the bytes read so far, and where the token
    // being read (or the one just read) starts, as byte offsets.
    std::size_t offset() const { return passed_ + static_cast<std::size_t>(next_ - window_.get()); }
    std::size_t tokenStart() const { return tokenStart_; }

    // Comments and escapes go to notes from now on; null stops it.
    void setNotes(LexNotes* notes) { notes_ = notes; }

    // Called by the comment rules once a comment is read, and by the escape
    // rule before its backslash and after its last character.
    void noteComment()
    {
        if (__builtin_expect(notes_ != nullptr, 0))
            notes_->comment(state_->tokenStartLine, state_->tokenStartColumn, text);
    }
    void noteEscape()
    {
        if (__builtin_expect(notes_ != nullptr, 0)) {
            escapeLine_ = state_->line;
            escapeColumn_ = state_->column;
            escapeStart_ = text.size();
        }
    }
    // Called right after a CR is read.
    void noteCarriageReturn()
    {
        if (__builtin_expect(notes_ != nullptr, 0) && LA(1) != '\n')
            notes_->strayCarriageReturn(state_->line, state_->column - 1);
    }
    void noteEscapeEnd()
    {
        // The backslash is not kept in the text: what follows it is.
        if (__builtin_expect(notes_ != nullptr, 0))
            notes_->escape(escapeLine_, escapeColumn_, text.substr(escapeStart_));
    }

    using antlr::CharScanner::append;
    using antlr::CharScanner::match;

    HOT int LA(unsigned int i) final
    {
        if (__builtin_expect(runtime_, 0)) return runtimeLA(i);
        if (__builtin_expect(static_cast<std::size_t>(end_ - next_) < i, 0) && !refill(i))
            return EOF_CHAR;
        return fold(next_[i - 1]);
    }

    HOT void consume() final
    {
        if (__builtin_expect(runtime_ || next_ == end_, 0)) return consumeSlowly();
        unsigned char c = *next_++;
        append(static_cast<char>(c));
        if (__builtin_expect(c == '\t' || state_->column == INT_MAX, 0)) advanceSlowly(c);
        else ++state_->column;
    }

    HOT void append(char c) final
    {
        if (saveConsumedInput) text.push_back(c);
    }

    HOT void match(int c) final
    {
        int la = LA(1);
        if (__builtin_expect(la != c, 0)) mismatched(la, c, false);
        consume();
    }

    HOT void match(const antlr::BitSet& b) final
    {
        int la = LA(1);
        if (__builtin_expect(!member(b, la), 0)) mismatched(la, b);
        consume();
    }

    void match(const char* s) final
    {
        while (*s != '\0') match(*s++ & 0xFF);
    }

    void match(const std::string& s) final
    {
        for (char c : s) match(c & 0xFF);
    }

    HOT void matchNot(int c) final
    {
        int la = LA(1);
        if (__builtin_expect(la == c, 0)) mismatched(la, c, true);
        consume();
    }

    HOT void matchRange(int c1, int c2) final
    {
        int la = LA(1);
        if (__builtin_expect(la < c1 || la > c2, 0)) mismatched(la, c1, c2);
        consume();
    }

    void newline() final
    {
        if (state_->line == INT_MAX) tooFar(true);
        ++state_->line;
        state_->column = 1;
    }

    void tab() final
    {
        int c = state_->column;
        if (c > INT_MAX - tabsize) tooFar(false);
        state_->column = ((c - 1) / tabsize + 1) * tabsize + 1;
    }

    void resetText() final
    {
        tokenStart_ = offset();
        text.clear();
        state_->tokenStartColumn = state_->column;
        state_->tokenStartLine = state_->line;
    }

    // The keyword test, ASCII case-blind, over the entries of the runtime's
    // own table.
    int testLiteralsTable(int ttype) const final;
    using antlr::CharScanner::testLiteralsTable;

    // The keywords of the lexer's table, in lower case.
    std::vector<std::string> keywordTexts() const;

    // A token is reused once nobody but the lexer's pool holds it; a new
    // one is made when every pooled token is still held.
    antlr::RefToken makeToken(int t) final
    {
        if (__builtin_expect(runtime_ || tokenFactory != &antlr::CommonToken::factory, 0))
            return antlr::CharScanner::makeToken(t);
        for (int tried = 0; tried < POOL; ++tried) {
            Pooled& p = pool_[poolNext_];
            poolNext_ = (poolNext_ + 1) & (POOL - 1);
            if (p.count && p.count->count == 1) {
                p.self->reuse(t, state_->tokenStartLine, state_->tokenStartColumn);
                return p.token;
            }
            if (!p.count) return newToken(&p, t);
        }
        return newToken(nullptr, t);
    }

    // The language folds A to Z and nothing else, whatever the locale.
    int toLower(int c) const final
    {
        return runtime_ ? antlr::CharScanner::toLower(c) : asciiLower(c);
    }

private:
    static int asciiLower(int c) { return language::asciiLower(c); }
    int fold(unsigned char c) const { return caseSensitive ? c : asciiLower(c); }

    // Makes at least `need` bytes available at next_, unless the input ends
    // first; false when it did.
    bool refill(std::size_t need);
    std::size_t readChunk(char* into, std::size_t capacity);

    // The runtime's BitSet tests membership out of line; the sets the
    // lexer matches are few, so each is kept once as a plain table.
    bool member(const antlr::BitSet& b, int c)
    {
        if (c < 0) return false;
        if (c > 255) return b.member(static_cast<unsigned int>(c));
        for (int i = 0; i < setCount_; ++i)
            if (sets_[i].set == &b) return sets_[i].bits[c >> 6] >> (c & 63) & 1;
        return addSet(b, c);
    }
    bool addSet(const antlr::BitSet& b, int c);

    int runtimeLA(unsigned int i);
    void consumeSlowly();
    [[noreturn]] void mismatched(int found, int expected, bool inverted);
    [[noreturn]] void mismatched(int found, const antlr::BitSet& expected);
    [[noreturn]] void mismatched(int found, int lower, int upper);
    void advanceSlowly(int c);  // the column after c, tab stops and the limit included

    // On the runtime's path, before its consume() advances the column.
    void checkColumn(int c)
    {
        if (c == '\t' ? state_->column > INT_MAX - tabsize : state_->column == INT_MAX)
            tooFar(false);
    }
    [[noreturn]] void tooFar(bool line) const;

    void init();

    int escapeLine_ = 0, escapeColumn_ = 0;
    std::size_t escapeStart_ = 0;

    // A pooled token is free when the pool's is its only reference; the
    // pool keeps each token's count beside it to look without a call.
    struct Pooled {
        antlr::RefToken token;
        PooledToken* self = nullptr;
        antlr::TokenRef* count = nullptr;
    };
    static const int POOL = 16;  // more than the parser's ring and its rules hold at once
    static_assert((POOL & (POOL - 1)) == 0, "the pool's index wraps by mask");
    Pooled pool_[POOL];
    int poolNext_ = 0;
    antlr::RefToken newToken(Pooled* into, int t);

    static const std::size_t LOOKAHEAD = 8;  // more than the lexer's k
    static const std::size_t FIRST_WINDOW = 1 << 12;
    static const std::size_t WINDOW = 1 << 16;  // the most it grows to

    antlr::LexerInputState* state_;
    ChunkInput* chunks_;  // the input, when it can hand over chunks
    std::unique_ptr<unsigned char[]> window_;
    std::size_t capacity_ = 0;
    bool filledLast_ = false;  // the last read filled all the room it had
    const unsigned char* next_ = nullptr;
    const unsigned char* end_ = nullptr;
    std::size_t passed_ = 0;  // bytes read and dropped from the window
    std::size_t tokenStart_ = 0;
    bool ended_ = false;
    bool runtime_ = false;
    LexNotes* notes_ = nullptr;

    struct SetTable {
        const antlr::BitSet* set;
        unsigned long long bits[4];
    };
    static const int SET_TABLES = 8;
    SetTable sets_[SET_TABLES];
    int setCount_ = 0;

    // The keywords by length, in lower case, with their types.
    struct Keyword {
        std::string text;
        int type;
    };
    static const std::size_t LONGEST_KEYWORD = 16;
    mutable std::vector<Keyword> keywords_[LONGEST_KEYWORD + 1];
    mutable bool keywordsReady_ = false;
    mutable bool longKeywords_ = false;  // then the runtime's table is asked
    void collectKeywords() const;
};

#undef HOT

#endif
