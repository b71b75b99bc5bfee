// What a failed parse says, taken from the runtime's exceptions: the same
// text, message and place for every caller of the engine.
#ifndef VORK_PARSE_FAILURE_HPP
#define VORK_PARSE_FAILURE_HPP

#include <string>

struct ParseFailure {
    std::string text;     // the full text: FILE:LINE:COL: message
    std::string message;  // the message alone
    int line = -1;
    int column = -1;
};

// Both the parser's errors and the lexer's (wrapped by the token stream)
// carry a position.
template <class Error>
ParseFailure positionedFailure(const Error& e)
{
    ParseFailure f;
    f.text = e.toString();
    f.message = e.getMessage();
    f.line = e.getLine();
    f.column = e.getColumn();
    return f;
}

// The lexer meets a byte order mark as a character it does not know; the
// message says what it is.
inline void nameByteOrderMark(ParseFailure& f, bool startsWithMark, const std::string& filename)
{
    static const char MARK[] = "a byte order mark starts the file: save it without one";
    if (f.line == 1 && f.column == 1 && startsWithMark) {
        f.message = MARK;
        f.text = filename + ":1:1: " + MARK;
    }
}

#endif
