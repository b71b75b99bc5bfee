// The module's own lexer, asked whether a text is exactly one token and of
// which type: the writer asks it what reads bare, so that the grammar is the
// only place that says so.
#ifndef VORK_LEXER_PROBE_HPP
#define VORK_LEXER_PROBE_HPP

#include <string>

// The token type (VORKTokenTypes) when s is one token from its first byte
// to its last, -1 otherwise.  One lexer, kept for the thread, reads each
// text in turn; the answers for short texts are kept, as values repeat.
int tokenType(const std::string& s);

// Whether s is exactly one identifier.
bool readsAsIdentifier(const std::string& s);

#endif
