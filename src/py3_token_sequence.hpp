// What tokens() returns: the tokens of a text kept compactly (a kind, an
// end and the place after it, the start being where the token before
// ends), each Token made when it is asked for.  A sequence: len(),
// indexing, slicing (a list), iteration, and equality with another such
// sequence or with a list or tuple of the same tokens.
#ifndef VORK_PY3_TOKEN_SEQUENCE_HPP
#define VORK_PY3_TOKEN_SEQUENCE_HPP

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "py_abi.hpp"
#include "tokens.hpp"

namespace py3 {

// A token in 16 bytes: its kind's index in the top byte of its end.
struct CompactToken {
    static const unsigned KIND_SHIFT = 56;
    std::uint64_t endAndKind;
    std::int32_t endLine, endColumn;

    std::uint64_t end() const { return endAndKind & ((std::uint64_t(1) << KIND_SHIFT) - 1); }
    unsigned kind() const { return static_cast<unsigned>(endAndKind >> KIND_SHIFT); }
    void set(std::uint64_t end, unsigned kind)
    {
        endAndKind = end | (static_cast<std::uint64_t>(kind) << KIND_SHIFT);
    }
};

// Tokens kept compactly, in blocks, so that none is copied as they grow;
// filled without the interpreter lock.
class CompactTokens {
public:
    CompactTokens() = default;
    CompactTokens(const CompactTokens&) = delete;
    CompactTokens& operator=(const CompactTokens&) = delete;
    ~CompactTokens();

    void add(const std::vector<LexToken>& tokens);
    // Gives the last block's room beyond its tokens back.
    void trim();

    std::size_t size() const { return size_; }
    CompactToken& operator[](std::size_t i) { return blocks_[i >> SHIFT][i & (BLOCK - 1)]; }
    const CompactToken& operator[](std::size_t i) const
    {
        return blocks_[i >> SHIFT][i & (BLOCK - 1)];
    }

private:
    static const unsigned SHIFT = 12;
    static const std::size_t BLOCK = std::size_t(1) << SHIFT;
    // each from PyMem_RawMalloc (callable without the lock, and traced),
    // of BLOCK tokens but the last
    std::vector<CompactToken*> blocks_;
    std::size_t size_ = 0;
};

extern PyTypeObject TokenSequenceType;

// Readies the type and the kinds' names; false with an exception set.
bool readyTokenSequence();

// A new sequence of the tokens; text: the str they are of, when their
// offsets are to count its code points.
PyObject* tokenSequence(const std::vector<LexToken>& tokens, PyObject* text);
// The same of tokens kept already, which the sequence takes.
PyObject* tokenSequence(std::unique_ptr<CompactTokens> tokens, PyObject* text);

}  // namespace py3

#endif
