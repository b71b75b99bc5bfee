// The lexer's window path against the runtime's own path, on one input.
//
// Each input is read five ways: the runtime's own path, and the window path
// over memory (with the thread's kept lexer and parser, and with new ones),
// over a stream (through the runtime's character buffer), and over an input
// that hands out a few bytes at a time, so that every token meets a refill
// somewhere.  Tokens (type, text, line, column), the error
// that ends the stream, and the parse's rendered value or error text must
// be the same every way.
#ifndef VORK_COMPARE_PATHS_HPP
#define VORK_COMPARE_PATHS_HPP

#include <string>

// "" when every way agrees; otherwise what differed, first difference only.
std::string comparePaths(const std::string& input);

#endif
