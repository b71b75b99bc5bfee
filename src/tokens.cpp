#include "tokens.hpp"

#include <climits>

#include "VORKLexer.hpp"
#include "VORKTokenTypes.hpp"
#include "c_locale.hpp"
#include "chunk_input.hpp"

namespace {

using Types = VORKTokenTypes;

const char* kindOf(int type)
{
    if (type >= Types::LITERAL_header && type <= Types::LITERAL_exe_name) return "keyword";
    switch (type) {
    case Types::ID: return "identifier";
    case Types::NUMBER: return "number";
    case Types::STRING_LITERAL: return "string";
    case Types::CHAR_LITERAL: return "char";
    case Types::EXPANSION_LITERAL: return "expansion";
    case Types::LBRACE: case Types::RBRACE: case Types::LCURLY: case Types::RCURLY:
        return "punctuation";
    default: return "operator";  // comparisons, '~', '|', '.'
    }
}

// A token the lexer gave, or a comment it noted: where it starts, and where
// it ends (a comment by its length, its text being exactly its bytes).
struct Span {
    const char* kind;
    int line, column;
    int endLine, endColumn;
    std::size_t length;  // a comment's; 0 for a token
};

class CommentNotes : public LexNotes {
public:
    explicit CommentNotes(std::vector<Span>& into) : into_(into) {}
    void comment(int line, int column, const std::string& text) override
    {
        into_.push_back({"comment", line, column, 0, 0, text.size()});
    }
    void escape(int, int, const std::string&) override {}

private:
    std::vector<Span>& into_;
};

// Walks the source as the lexer counts places: a byte a column, tab stops
// every 8, a line feed starts a line.
class Walker {
public:
    explicit Walker(const std::string& s) : s_(s) {}

    void to(int line, int column)
    {
        while (at < s_.size() && (this->line < line || (this->line == line && this->column < column)))
            step();
    }

    void over(std::size_t n)
    {
        for (std::size_t end = at + n; at < end && at < s_.size();) step();
    }

    std::size_t at = 0;
    int line = 1, column = 1;

private:
    void step()
    {
        char c = s_[at++];
        if (c == '\n') {
            ++line;
            column = 1;
        } else if (c == '\t') {
            column = ((column - 1) / 8 + 1) * 8 + 1;
        } else {
            ++column;
        }
    }

    const std::string& s_;
};

}  // namespace

std::vector<LexToken> lexTokens(ChunkInput& input, const std::string& source,
                                const std::string& filename)
{
    std::vector<Span> spans;
    {
        CLocaleScope c_locale;
        VORKLexer lexer(input);
        lexer.setFilename(filename);
        CommentNotes notes(spans);
        lexer.setNotes(&notes);
        for (;;) {
            antlr::RefToken t = lexer.nextToken();
            int type = t->getType();
            if (type == antlr::Token::EOF_TYPE) break;
            spans.push_back({kindOf(type), t->getLine(), t->getColumn(), lexer.getLine(),
                             lexer.getColumn(), 0});
        }
        lexer.setNotes(nullptr);
    }
    std::vector<LexToken> tokens;
    tokens.reserve(spans.size() * 2 + 1);
    Walker walk(source);
    auto blanksUpTo = [&](int line, int column) {
        std::size_t from = walk.at;
        int l = walk.line, c = walk.column;
        walk.to(line, column);
        if (walk.at > from)
            tokens.push_back({"whitespace", from, walk.at, l, c, walk.line, walk.column});
    };
    for (const Span& s : spans) {
        blanksUpTo(s.line, s.column);
        std::size_t from = walk.at;
        if (s.length)
            walk.over(s.length);
        else
            walk.to(s.endLine, s.endColumn);
        tokens.push_back({s.kind, from, walk.at, s.line, s.column, walk.line, walk.column});
    }
    blanksUpTo(INT_MAX, INT_MAX);
    return tokens;
}
