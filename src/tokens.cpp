#include "tokens.hpp"

#include <climits>

#include "VORKTokenTypes.hpp"
#include "chunk_input.hpp"
#include "parser_pair.hpp"
#include "vork.hpp"

namespace TokenKind {
const char WHITESPACE[] = "whitespace";
const char COMMENT[] = "comment";
const char KEYWORD[] = "keyword";
}  // namespace TokenKind

namespace {

using Types = VORKTokenTypes;

const char* kindOf(int type)
{
    if (type >= Types::LITERAL_header && type <= Types::LITERAL_exe_name) return TokenKind::KEYWORD;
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

// Stands between the lexer and whoever reads its tokens (a loop, or the
// parser), and cuts the source into the lossless stream as tokens come: a
// token's end is where the lexer stands right after it.
class TokenCollector : public antlr::TokenStream, public LexNotes {
public:
    TokenCollector(VORKLexer& lexer, const std::string& source)
        : lexer_(lexer), walk_(source)
    {
        tokens.reserve(source.size() / 4 + 16);
        lexer_.setNotes(this);
    }
    ~TokenCollector() override { lexer_.setNotes(nullptr); }
    TokenCollector(const TokenCollector&) = delete;
    TokenCollector& operator=(const TokenCollector&) = delete;

    void comment(int line, int column, const std::string& text) override
    {
        comments_.push_back({line, column, text.size()});
    }
    void escape(int, int, const std::string&) override {}

    antlr::RefToken nextToken() override
    {
        antlr::RefToken t = lexer_.nextToken();
        for (const Comment& c : comments_) {
            blanksUpTo(c.line, c.column);
            std::size_t from = walk_.at;
            walk_.over(c.length);
            tokens.push_back({TokenKind::COMMENT, from, walk_.at, c.line, c.column, walk_.line,
                              walk_.column});
        }
        comments_.clear();
        int type = t->getType();
        if (type != antlr::Token::EOF_TYPE) {
            int line = t->getLine(), column = t->getColumn();
            blanksUpTo(line, column);
            std::size_t from = walk_.at;
            walk_.to(lexer_.getLine(), lexer_.getColumn());
            tokens.push_back({kindOf(type), from, walk_.at, line, column, walk_.line,
                              walk_.column});
        }
        return t;
    }

    // The blanks after the last token.
    void finish() { blanksUpTo(INT_MAX, INT_MAX); }

    std::vector<LexToken> tokens;

private:
    // The blanks up to a place, as one token.
    void blanksUpTo(int line, int column)
    {
        std::size_t from = walk_.at;
        int l = walk_.line, c = walk_.column;
        walk_.to(line, column);
        if (walk_.at > from)
            tokens.push_back({TokenKind::WHITESPACE, from, walk_.at, l, c, walk_.line,
                              walk_.column});
    }

    VORKLexer& lexer_;
    Walker walk_;
    std::vector<Comment> comments_;
};

}  // namespace

std::vector<LexToken> lexTokens(ChunkInput& input, const std::string& source,
                                const std::string& filename)
{
    ParserPair pair(input, filename);
    TokenCollector collector(pair.lexer(), source);
    while (collector.nextToken()->getType() != antlr::Token::EOF_TYPE) {
    }
    collector.finish();
    return std::move(collector.tokens);
}

VORK::File* parseWithTokens(const std::string& source, const std::string& filename,
                            std::vector<LexToken>& tokens)
{
    MemoryInput input(source.data(), source.size());
    ParserPair pair(input, filename);
    TokenCollector collector(pair.lexer(), source);
    VORK::ArenaScope arena;
    VORK::Owner<VORK::File> tree(pair.parser(collector).vorkfile());
    tree->arena = arena.take();
    collector.finish();
    tokens = std::move(collector.tokens);
    return tree.take();
}
