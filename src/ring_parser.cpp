/*
 * Refills the lookahead ring, empties it for a new input and raises mismatches. The header's
 * inline calls reach sync() when consumed tokens still await dropping or too few are held. match()
 * calls mismatched() before counting the token, so the offending one is still LT(1).
 */
#include "ring_parser.hpp"

#include <antlr/MismatchedTokenException.hpp>
#include <antlr/Token.hpp>

RingParser::RingParser(antlr::TokenStream& lexer, int k)
    : antlr::LLkParser(lexer, k), source_(k <= static_cast<int>(RING) - 1 ? &lexer : nullptr),
      runtime_(source_ == nullptr)
{
}

RingParser::RingParser(antlr::TokenBuffer& tokens, int k)
    : antlr::LLkParser(tokens, k), source_(nullptr), runtime_(true)
{
}

RingParser::RingParser(const antlr::ParserSharedInputState& state, int k)
    : antlr::LLkParser(state, k), source_(nullptr), runtime_(true)
{
}

void RingParser::restart(antlr::TokenStream& source)
{
    if (source_) source_ = &source;
    for (antlr::RefToken& t : tokens_) t = antlr::nullToken;
    head_ = filled_ = pending_ = 0;
    inputState->guessing = 0;
}

void RingParser::sync(unsigned int i)
{
    // With 1 token held and 2 consumed, one is dropped and the other count is forgotten, so no
    // unread token is skipped.
    unsigned int drop = pending_ < filled_ ? pending_ : filled_;
    for (; drop != 0; --drop, --filled_) {
        tokens_[head_] = antlr::nullToken;
        head_ = (head_ + 1) & MASK;
    }
    pending_ = 0;
    while (filled_ < i) {
        unsigned int slot = (head_ + filled_) & MASK;
        tokens_[slot] = source_->nextToken();
        types_[slot] = tokens_[slot]->getType();
        // Counted only once read, so if the lexer throws, the ring still holds just its earlier
        // tokens.
        ++filled_;
    }
}

void RingParser::mismatched(int expected)
{
    throw antlr::MismatchedTokenException(getTokenNames(), getNumTokens(), LT(1), expected, false,
                                          getFilename());
}

void RingParser::mismatched(const antlr::BitSet& expected)
{
    throw antlr::MismatchedTokenException(getTokenNames(), getNumTokens(), LT(1), expected, false,
                                          getFilename());
}
