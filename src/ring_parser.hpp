// The parser's base: the runtime's LL(k) parser, taking its lookahead from
// a small ring of its own instead of the runtime's token buffer.
//
// The ring is filled and consumed as lazily as the runtime's buffer:
// consume() only counts, and a token is asked of the lexer when LA or LT
// first reaches it, so a lexer error surfaces at the same token as on the
// runtime's path.  The ring keeps each token's type beside it, so LA reads
// no token.  A consumed token is let go at once, so that the lexer can
// reuse it.
//
// setRuntimePath(true) sends every call to the runtime's own buffer: the
// reference the ring is tested against.  A parser made over a token buffer
// or a shared input state always takes the runtime's path.
#ifndef VORK_RING_PARSER_HPP
#define VORK_RING_PARSER_HPP

#include <antlr/BitSet.hpp>
#include <antlr/LLkParser.hpp>
#include <antlr/TokenStream.hpp>

#define HOT inline __attribute__((always_inline))

class RingParser : public antlr::LLkParser {
public:
    RingParser(antlr::TokenStream& lexer, int k);
    RingParser(antlr::TokenBuffer& tokens, int k);
    RingParser(const antlr::ParserSharedInputState& state, int k);

    // Before the first token.
    void setRuntimePath(bool on) { runtime_ = on || source_ == nullptr; }

    // Lets go of every token it holds, for a parse from the start of a new
    // input that the ring reads from source (the runtime's path keeps the
    // stream it was made over).  The path stays as set.
    void restart(antlr::TokenStream& source);

    using antlr::LLkParser::match;

    HOT int LA(unsigned int i) final
    {
        if (__builtin_expect(runtime_, 0)) return antlr::LLkParser::LA(i);
        if (__builtin_expect(pending_ != 0 || filled_ < i, 0)) sync(i);
        return types_[(head_ + i - 1) & MASK];
    }

    HOT antlr::RefToken LT(unsigned int i) final
    {
        if (__builtin_expect(runtime_, 0)) return antlr::LLkParser::LT(i);
        if (__builtin_expect(pending_ != 0 || filled_ < i, 0)) sync(i);
        return tokens_[(head_ + i - 1) & MASK];
    }

    HOT void consume() final
    {
        if (__builtin_expect(runtime_, 0)) return antlr::LLkParser::consume();
        ++pending_;
    }

    HOT void match(int t) final
    {
        if (__builtin_expect(runtime_, 0)) return antlr::LLkParser::match(t);
        if (__builtin_expect(LA(1) != t, 0)) mismatched(t);
        ++pending_;
    }

    HOT void match(const antlr::BitSet& b) final
    {
        if (__builtin_expect(runtime_, 0)) return antlr::LLkParser::match(b);
        if (__builtin_expect(!b.member(static_cast<unsigned int>(LA(1))), 0)) mismatched(b);
        ++pending_;
    }

private:
    // Drops the tokens consumed since the last look (at most those in the
    // ring, as the runtime's buffer does), then reads until i are held.
    void sync(unsigned int i);

    [[noreturn]] void mismatched(int expected);
    [[noreturn]] void mismatched(const antlr::BitSet& expected);

    static const unsigned int RING = 4;  // more than the grammar's k
    static const unsigned int MASK = RING - 1;

    antlr::TokenStream* source_;
    antlr::RefToken tokens_[RING];
    int types_[RING] = {};
    unsigned int head_ = 0;     // the slot of LT(1)
    unsigned int filled_ = 0;   // tokens held from head_ on
    unsigned int pending_ = 0;  // consumed, not yet dropped
    bool runtime_;
};

#undef HOT

#endif
