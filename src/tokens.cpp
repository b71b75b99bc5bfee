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

// The comments the lexer noted while it looked for the next token: their
// places and lengths (a comment's text is exactly its bytes).
struct Comment {
    int line, column;
    std::size_t length;
};

class CommentNotes : public LexNotes {
public:
    void comment(int line, int column, const std::string& text) override
    {
        comments.push_back({line, column, text.size()});
    }
    void escape(int, int, const std::string&) override {}

    std::vector<Comment> comments;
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
    std::vector<LexToken> tokens;
    tokens.reserve(source.size() / 4 + 16);
    Walker walk(source);
    // The blanks up to a place, as one token.
    auto blanksUpTo = [&](int line, int column) {
        std::size_t from = walk.at;
        int l = walk.line, c = walk.column;
        walk.to(line, column);
        if (walk.at > from)
            tokens.push_back({"whitespace", from, walk.at, l, c, walk.line, walk.column});
    };
    CLocaleScope c_locale;
    VORKLexer lexer(input);
    lexer.setFilename(filename);
    CommentNotes notes;
    lexer.setNotes(&notes);
    try {
        for (;;) {
            antlr::RefToken t = lexer.nextToken();
            for (const Comment& c : notes.comments) {
                blanksUpTo(c.line, c.column);
                std::size_t from = walk.at;
                walk.over(c.length);
                tokens.push_back({"comment", from, walk.at, c.line, c.column, walk.line,
                                  walk.column});
            }
            notes.comments.clear();
            int type = t->getType();
            if (type == antlr::Token::EOF_TYPE) break;
            int line = t->getLine(), column = t->getColumn();
            blanksUpTo(line, column);
            std::size_t from = walk.at;
            walk.to(lexer.getLine(), lexer.getColumn());
            tokens.push_back({kindOf(type), from, walk.at, line, column, walk.line, walk.column});
        }
    } catch (...) {
        lexer.setNotes(nullptr);
        throw;
    }
    lexer.setNotes(nullptr);
    blanksUpTo(INT_MAX, INT_MAX);
    return tokens;
}
