#include "tokens.hpp"

#include "VORKTokenTypes.hpp"
#include "chunk_input.hpp"
#include "language.hpp"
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

// A comment the lexer noted while it looked for the next token: where it
// starts and where the lexer stood right after it.
struct Comment {
    int line, column;
    std::size_t start, end;
    int endLine, endColumn;
};

// Stands between the lexer and whoever reads its tokens (a loop, or the
// parser), and cuts the source into the lossless stream as tokens come.  The
// lexer says where each token and comment starts and ends, in bytes and in
// lines and columns; what lies between them is blanks.
class TokenCollector : public antlr::TokenStream, public LexNotes {
public:
    TokenCollector(VORKLexer& lexer, const std::string& source)
        : lexer_(lexer), source_(source)
    {
        tokens.reserve(source.size() / 4 + 16);
        lexer_.setNotes(this);
    }
    ~TokenCollector() override { lexer_.setNotes(nullptr); }
    TokenCollector(const TokenCollector&) = delete;
    TokenCollector& operator=(const TokenCollector&) = delete;

    // A comment's text is exactly its bytes.
    void comment(int line, int column, const std::string& text) override
    {
        std::size_t end = lexer_.offset();
        comments_.push_back({line, column, end - text.size(), end, lexer_.getLine(),
                             lexer_.getColumn()});
    }
    void escape(int, int, const std::string&) override {}

    antlr::RefToken nextToken() override
    {
        antlr::RefToken t = lexer_.nextToken();
        for (const Comment& c : comments_) {
            blanksUpTo(c.start, c.line, c.column);
            add(TokenKind::COMMENT, c.start, c.end, c.line, c.column, c.endLine, c.endColumn);
        }
        comments_.clear();
        int type = t->getType();
        if (type != antlr::Token::EOF_TYPE) {
            int line = t->getLine(), column = t->getColumn();
            std::size_t start = lexer_.tokenStart();
            blanksUpTo(start, line, column);
            add(kindOf(type), start, lexer_.offset(), line, column, lexer_.getLine(),
                lexer_.getColumn());
        }
        return t;
    }

    // The blanks after the last token, to the end of the source.
    void finish()
    {
        std::size_t from = at_;
        int line = line_, column = column_;
        language::advance(source_.data(), from, source_.size(), line, column);
        if (source_.size() > from)
            add(TokenKind::WHITESPACE, from, source_.size(), line_, column_, line, column);
    }

    std::vector<LexToken> tokens;

private:
    void add(const char* kind, std::size_t start, std::size_t end, int line, int column,
             int endLine, int endColumn)
    {
        tokens.push_back({kind, start, end, line, column, endLine, endColumn});
        at_ = end;
        line_ = endLine;
        column_ = endColumn;
    }

    // The blanks up to a place, as one token.
    void blanksUpTo(std::size_t start, int line, int column)
    {
        if (start > at_) add(TokenKind::WHITESPACE, at_, start, line_, column_, line, column);
    }

    VORKLexer& lexer_;
    const std::string& source_;
    std::vector<Comment> comments_;
    std::size_t at_ = 0;  // the end of the last token, and its place
    int line_ = 1, column_ = 1;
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
    VORK::Owner<VORK::File> tree(pair.parse(collector));
    collector.finish();
    tokens = std::move(collector.tokens);
    return tree.take();
}
