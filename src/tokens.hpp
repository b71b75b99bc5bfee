// The lossless token stream of a description: every byte in exactly one
// token, in order, the blanks and comments between the lexer's tokens
// included.  The module's own lexer cuts it; nothing here knows the
// language's rules.
#ifndef VORK_TOKENS_HPP
#define VORK_TOKENS_HPP

#include <cstddef>
#include <functional>
#include <string>
#include <utility>
#include <vector>

class ChunkInput;

// The kinds that callers test for, as the very pointers LexToken::kind
// holds: compared by address.
namespace TokenKind {
extern const char WHITESPACE[];
extern const char COMMENT[];
extern const char KEYWORD[];
extern const char IDENTIFIER[];
extern const char ERROR[];  // bytes that do not lex, kept by a tolerant lexing
}  // namespace TokenKind

struct LexToken {
    const char* kind;        // "whitespace", "comment", "keyword", "identifier", ...
    std::size_t start, end;  // byte offsets: [start, end)
    int line, column;        // of the first byte, as messages count
    int endLine, endColumn;  // right after the last byte
};

// The tokens of source, which input hands to the lexer (and may look for
// signals as it does).  A lexical error fails as parsing fails on it, or,
// with keepErrors and an input that can seek, becomes an error token of the
// bytes that do not lex, and lexing goes on after them; parse errors are
// not looked for.
// escapes, when given, gets the byte span of each escape sequence, in order.
std::vector<LexToken>
lexTokens(ChunkInput& input, const std::string& source, const std::string& filename,
          bool keepErrors = false,
          std::vector<std::pair<std::size_t, std::size_t>>* escapes = nullptr);

// The tokens lexTokens gives (keepErrors aside), handed to run a few
// thousand at a time, so that they are never all held at once.
void lexTokenRuns(ChunkInput& input, const std::string& source, const std::string& filename,
                  const std::function<void(const std::vector<LexToken>&)>& run);

// Parses source as loading does, so that it fails as loading fails (with
// the parse's own exception, or poll's, which is called after every 64 KB
// read, when it is set), and gives its tokens, in one pass.  The
// statements are released as they are finished: no tree is kept.
void parseWithTokens(const std::string& source, const std::string& filename,
                     std::vector<LexToken>& tokens, const std::function<void()>& poll = {});

#endif
