// The window scanner's out-of-line parts: construction, the window's refills
// and slow paths, and the pool of tokens the lexer reuses.

#include "window_scanner.hpp"

#include <cstring>
#include <string>

#include <antlr/CommonToken.hpp>
#include <antlr/RecognitionException.hpp>

#include "chunk_input.hpp"

// Feeds the lexer from a byte window and supplies the cases the inline calls leave out. Unread
// bytes lie between next_ and end_; when they run short, refill carries them to the front and
// readChunk adds more behind them. Both constructors and refills rely on state_ and chunks_, which
// init sets, so each constructor ends there. Limits and mismatches leave by exception before the
// position moves.
WindowScanner::WindowScanner(antlr::InputBuffer& input, bool caseSensitive)
    : antlr::CharScanner(input, caseSensitive)
{
    init();
}

WindowScanner::WindowScanner(antlr::InputBuffer* input, bool caseSensitive)
    : antlr::CharScanner(input, caseSensitive)
{
    init();
}

WindowScanner::WindowScanner(const antlr::LexerSharedInputState& state, bool caseSensitive)
    : antlr::CharScanner(state, caseSensitive)
{
    init();
}

WindowScanner::~WindowScanner() = default;

void WindowScanner::init()
{
    setTabsize(language::TAB_STOP);
    // A plain pointer to the state inputState holds, so the calls made for each character skip the
    // smart pointer.
    state_ = inputState.get();
    // Null for any other kind of buffer, which sends readChunk to its getChar loop.
    chunks_ = dynamic_cast<ChunkInput*>(&state_->getInput());
}

// With a null into the token stays outside the pool and goes when its last holder does.
antlr::RefToken WindowScanner::newToken(Pooled* into, int t)
{
    PooledToken* made = new PooledToken;
    antlr::RefToken token(made);
    made->reuse(t, state_->tokenStartLine, state_->tokenStartColumn);
    if (into) {
        // The runtime hands out a token's count through getRef, which counts
        // the asker as one more holder.
        antlr::TokenRef* count = antlr::TokenRef::getRef(made);
        // Undoing that extra count lets makeToken's test for 1 mean that the pool alone holds the
        // token.
        count->decrement();
        into->token = token;
        into->self = made;
        into->count = count;
    }
    return token;
}

// Unread bytes survive a refill, but the pointers into the window don't: next_ and end_ are set
// anew.
bool WindowScanner::refill(std::size_t need)
{
    std::size_t left = static_cast<std::size_t>(end_ - next_);
    if (ended_) return left >= need;
    // Must come before next_ moves, so that offset() stays the same: with next_ at index 4095,
    // passed_ gains 4095 and the index falls to 0.
    passed_ += static_cast<std::size_t>(next_ - window_.get());
    // The window starts small, for the many small files, and doubles while
    // reads fill it.
    if (!window_ || (filledLast_ && capacity_ < WINDOW)) {
        std::size_t capacity = window_ ? capacity_ * 2 : FIRST_WINDOW;
        std::unique_ptr<unsigned char[]> bigger(new unsigned char[capacity]);
        // Copied before window_ is replaced, since next_ still points into the old buffer.
        if (left != 0) std::memcpy(bigger.get(), next_, left);
        window_ = std::move(bigger);
        capacity_ = capacity;
    } else if (left != 0 && next_ != window_.get()) {
        // The two ranges may overlap, which memcpy doesn't allow.
        std::memmove(window_.get(), next_, left);
    }
    next_ = window_.get();
    end_ = next_ + left;
    // One read may bring less than need, hence the loop. need must fit in the window: a full one
    // leaves no room, and a count of 0 is taken for the end of input.
    while (left < need && !ended_) {
        std::size_t room = capacity_ - left;
        std::size_t n = readChunk(reinterpret_cast<char*>(window_.get()) + left, room);
        if (n == 0) ended_ = true;
        filledLast_ = n == room;
        left += n;
        end_ = next_ + left;
    }
    return left >= need;
}

std::size_t WindowScanner::readChunk(char* into, std::size_t capacity)
{
    if (chunks_) return chunks_->read(into, capacity);
    // Any other input buffer gives one character at a time.
    antlr::InputBuffer& input = state_->getInput();
    std::size_t n = 0;
    while (n < capacity) {
        int c = input.getChar();
        // Compared as an int, before the cast: as a signed char, byte 0xFF would look like EOF.
        if (c == EOF) {
            // Set here even when n is above 0, so refill doesn't read past the end again.
            ended_ = true;
            break;
        }
        into[n++] = static_cast<char>(c);
    }
    return n;
}

// The qualified name matters: a plain LA(i) would come straight back here.
int WindowScanner::runtimeLA(unsigned int i) { return antlr::CharScanner::LA(i); }

void WindowScanner::mismatched(int found, int expected, bool inverted)
{
    throw antlr::MismatchedCharException(found, expected, inverted, this);
}

void WindowScanner::mismatched(int found, const antlr::BitSet& expected)
{
    throw antlr::MismatchedCharException(found, expected, false, this);
}

void WindowScanner::mismatched(int found, int lower, int upper)
{
    throw antlr::MismatchedCharException(found, lower, upper, false, this);
}

void WindowScanner::consumeSlowly()
{
    if (runtime_) {
        // Checked first because the runtime's consume moves the column itself.
        checkColumn(antlr::CharScanner::LA(1));
        antlr::CharScanner::consume();
        return;
    }
    if (next_ == end_ && !refill(1)) {
        // The runtime consumes the end of input like a character.
        append(static_cast<char>(EOF_CHAR));
        advanceSlowly(EOF_CHAR);
        return;
    }
    // Doesn't loop: the refill left at least one byte, so consume takes its inline path.
    consume();
}

void WindowScanner::advanceSlowly(int c)
{
    if (c == '\t') {
        tab();
    } else {
        // Tested before the increment, which would overflow a signed int.
        if (state_->column == INT_MAX) tooFar(false);
        ++state_->column;
    }
}

void WindowScanner::restart()
{
    state_->reset();
    // An empty window makes the next LA refill, while the buffer and its grown capacity are kept.
    next_ = end_ = window_.get();
    passed_ = tokenStart_ = 0;
    ended_ = false;
    filledLast_ = false;
    text.clear();
    // Drops the scanner's own hold on the last token, so that its pool entry can become free.
    _returnToken = antlr::nullToken;
}

std::vector<std::string> WindowScanner::keywordTexts() const
{
    std::vector<std::string> words;
    for (const auto& entry : literals) {
        std::string word = entry.first;
        for (char& c : word) c = static_cast<char>(asciiLower(static_cast<unsigned char>(c)));
        words.push_back(word);
    }
    return words;
}

// Files each word under its length, so a test compares only words as long as the text. Runs once,
// at the first test; entries added to literals later are not seen on the table path.
void WindowScanner::collectKeywords() const
{
    for (const auto& entry : literals) {
        std::string word = entry.first;
        for (char& c : word) c = static_cast<char>(asciiLower(static_cast<unsigned char>(c)));
        if (word.size() > LONGEST_KEYWORD) longKeywords_ = true;
        else keywords_[word.size()].push_back({word, entry.second});
    }
    keywordsReady_ = true;
}

int WindowScanner::testLiteralsTable(int ttype) const
{
    if (!keywordsReady_) collectKeywords();
    if (runtime_ || longKeywords_) return antlr::CharScanner::testLiteralsTable(ttype);
    // Also keeps the index below within keywords_.
    if (text.size() > LONGEST_KEYWORD) return ttype;
    for (const Keyword& k : keywords_[text.size()]) {
        std::size_t i = 0;
        while (i < text.size() && asciiLower(static_cast<unsigned char>(text[i])) ==
                                      static_cast<unsigned char>(k.text[i]))
            ++i;
        if (i == text.size()) return k.type;
    }
    return ttype;
}

// Tables are found by the set's address, so a set must outlive the scanner and keep its members.
// Once all 8 are taken, further sets are asked directly. c must be 0 to 255, as member ensures.
bool WindowScanner::addSet(const antlr::BitSet& b, int c)
{
    if (setCount_ == SET_TABLES) return b.member(static_cast<unsigned int>(c));
    SetTable& t = sets_[setCount_++];
    t.set = &b;
    std::memset(t.bits, 0, sizeof t.bits);
    for (unsigned int i = 0; i < 256; ++i)
        if (b.member(i)) t.bits[i >> 6] |= 1ULL << (i & 63);
    return t.bits[c >> 6] >> (c & 63) & 1;
}

void WindowScanner::tooFar(bool line) const
{
    const char* message =
        line ? "more than 2147483647 lines" : "line longer than 2147483647 columns";
    throw antlr::RecognitionException(message, getFilename(), state_->line, state_->column);
}
