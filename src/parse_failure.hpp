// What a failed parse says, taken from the runtime's exceptions: the same
// text, message and place for every caller of the engine.
#ifndef VORK_PARSE_FAILURE_HPP
#define VORK_PARSE_FAILURE_HPP

#include <string>

#include <antlr/ANTLRException.hpp>
#include <antlr/RecognitionException.hpp>
#include <antlr/TokenStreamRecognitionException.hpp>

struct ParseFailure {
    std::string text;     // the full text: FILE:LINE:COL: message
    std::string message;  // the message alone
    int line = -1;
    int column = -1;
};

// The failure a runtime exception tells, with a byte order mark named: the
// lexer meets one as a character it does not know.  Both the parser's
// errors and the lexer's (wrapped by the token stream) carry a position.
inline ParseFailure parseFailureOf(const antlr::ANTLRException& e, bool startsWithMark,
                                   const std::string& filename)
{
    static const char MARK[] = "a byte order mark starts the file: save it without one";
    ParseFailure f;
    f.text = e.toString();
    f.message = e.getMessage();
    if (auto* r = dynamic_cast<const antlr::RecognitionException*>(&e)) {
        f.line = r->getLine();
        f.column = r->getColumn();
    } else if (auto* t = dynamic_cast<const antlr::TokenStreamRecognitionException*>(&e)) {
        f.line = t->getLine();
        f.column = t->getColumn();
    }
    if (f.line == 1 && f.column == 1 && startsWithMark) {
        f.message = MARK;
        f.text = filename + ":1:1: " + MARK;
    }
    return f;
}

#endif
