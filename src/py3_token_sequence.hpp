// What tokens() returns: the tokens of a text kept compactly (a kind, an
// end and the place after it, the start being where the token before
// ends), each Token made when it is asked for.  A sequence: len(),
// indexing, slicing (a list), iteration, and equality with another such
// sequence or with a list or tuple of the same tokens.
#ifndef VORK_PY3_TOKEN_SEQUENCE_HPP
#define VORK_PY3_TOKEN_SEQUENCE_HPP

#include <vector>

#include "py_abi.hpp"
#include "tokens.hpp"

namespace py3 {

extern PyTypeObject TokenSequenceType;

// Readies the type and the kinds' names; false with an exception set.
bool readyTokenSequence();

// A new sequence of the tokens; text: the str they are of, when their
// offsets are to count its code points.
PyObject* tokenSequence(const std::vector<LexToken>& tokens, PyObject* text);

}  // namespace py3

#endif
