#include "tokens.hpp"

#include <array>
#include <climits>

#include <antlr/RecognitionException.hpp>
#include <antlr/TokenStreamRecognitionException.hpp>

#include "VORKTokenTypes.hpp"
#include "chunk_input.hpp"
#include "language.hpp"
#include "parser_pair.hpp"
#include "vork.hpp"

namespace TokenKind {
const char WHITESPACE[] = "whitespace";
const char COMMENT[] = "comment";
const char KEYWORD[] = "keyword";
const char IDENTIFIER[] = "identifier";
const char ERROR[] = "error";
}  // namespace TokenKind

namespace {

using Types = VORKTokenTypes;

const char* kindOf(int type)
{
    if (type >= Types::LITERAL_header && type <= Types::LITERAL_exe_name) return TokenKind::KEYWORD;
    switch (type) {
    case Types::ID: return TokenKind::IDENTIFIER;
    case Types::NUMBER: return "number";
    case Types::STRING_LITERAL: return "string";
    case Types::CHAR_LITERAL: return "char";
    case Types::EXPANSION_LITERAL: return "expansion";
    case Types::LBRACE:
    case Types::RBRACE:
    case Types::LCURLY:
    case Types::RCURLY: return "punctuation";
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

// Where a lexer starts: the byte its input starts at, and that byte's place.
struct Resume {
    std::size_t at;
    int line, column;
};

// About as many tokens as source holds, a little more rather than less: a
// token at every change between blanks, words and other bytes (the lexer's
// tokens and the blanks between them), and one for each other byte.  Room
// made for them at once spares the copies of a list that grows.
std::size_t roomForTokens(const std::string& source)
{
    // each byte's class: 0 blank, 1 word, 2 other (every such byte counts)
    static const auto classes = [] {
        std::array<unsigned char, 256> out{};
        for (int c = 0; c < 256; ++c) {
            bool word = (c | 0x20) >= 'a' && (c | 0x20) <= 'z';
            word = word || (c >= '0' && c <= '9') || c == '_' || c == '.' || c >= 0x80;
            bool blank = c == ' ' || c == '\t' || c == '\n' || c == '\r';
            out[static_cast<std::size_t>(c)] = blank ? 0 : word ? 1 : 2;
        }
        return out;
    }();
    std::size_t count = 16;
    unsigned before = 3;
    for (unsigned char c : source) {
        unsigned now = classes[c];
        count += now != before || now == 2;
        before = now;
    }
    return count;
}

// Stands between the lexer and whoever reads its tokens (a loop, or the
// parser), and cuts the source into the lossless stream as tokens come.  The
// lexer says where each token and comment starts and ends, in bytes and in
// lines and columns (its offsets counted from where its input starts); what
// lies between them is blanks.
class TokenCollector : public antlr::TokenStream, public LexNotes {
public:
    // room: the tokens to make room for at once (roomForTokens, when not
    // given).
    TokenCollector(VORKLexer& lexer, const std::string& source, std::vector<LexToken>& tokens,
                   Resume from = {0, 1, 1}, std::size_t room = 0)
        : tokens(tokens), lexer_(lexer), source_(source), base_(from.at), at_(from.at),
          line_(from.line), column_(from.column)
    {
        if (tokens.empty()) tokens.reserve(room ? room : roomForTokens(source));
        lexer_.setNotes(this);
    }
    ~TokenCollector() override { lexer_.setNotes(nullptr); }
    TokenCollector(const TokenCollector&) = delete;
    TokenCollector& operator=(const TokenCollector&) = delete;

    // A comment's text is exactly its bytes.
    void comment(int line, int column, const std::string& text) override
    {
        std::size_t end = base_ + lexer_.offset();
        comments_.push_back(
            {line, column, end - text.size(), end, lexer_.getLine(), lexer_.getColumn()});
    }
    // Told right after the escape: its backslash and what follows it.
    void escape(int, int, const std::string& escaped) override
    {
        if (!escapes) return;
        std::size_t end = base_ + lexer_.offset();
        escapes->emplace_back(end - escaped.size() - 1, end);
    }

    std::vector<std::pair<std::size_t, std::size_t>>* escapes = nullptr;

    antlr::RefToken nextToken() override
    {
        antlr::RefToken t = lexer_.nextToken();
        addComments();
        int type = t->getType();
        if (type != antlr::Token::EOF_TYPE) {
            int line = t->getLine(), column = t->getColumn();
            std::size_t start = base_ + lexer_.tokenStart();
            blanksUpTo(start, line, column);
            add(kindOf(type), start, base_ + lexer_.offset(), line, column, lexer_.getLine(),
                lexer_.getColumn());
        }
        return t;
    }

    // After the lexer failed: the comments and blanks before the token it
    // was reading, then the bytes it read of that token as an error token
    // (the byte it stopped at, when it read none), joined to an error token
    // just before; where lexing goes on.  False when the place is too far
    // to go on counting.
    bool skipError(Resume& resume)
    {
        addComments();
        std::size_t start = base_ + lexer_.tokenStart();
        std::size_t end = base_ + lexer_.offset();
        if (end <= start || end > source_.size()) end = start + 1;
        if (start < at_ || end > source_.size()) return false;
        int line = line_, column = column_;
        language::advance(source_.data(), at_, start, line, column);
        if (line > INT_MAX - 1 || column > INT_MAX - 64) return false;
        blanksUpTo(start, line, column);
        int endLine = line, endColumn = column;
        language::advance(source_.data(), start, end, endLine, endColumn);
        if (!tokens.empty() && tokens.back().kind == TokenKind::ERROR &&
            tokens.back().end == start) {
            tokens.back().end = end;
            tokens.back().endLine = endLine;
            tokens.back().endColumn = endColumn;
            at_ = end;
            line_ = endLine;
            column_ = endColumn;
        } else {
            add(TokenKind::ERROR, start, end, line, column, endLine, endColumn);
        }
        resume = {at_, line_, column_};
        return true;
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

    std::vector<LexToken>& tokens;

private:
    void addComments()
    {
        for (const Comment& c : comments_) {
            blanksUpTo(c.start, c.line, c.column);
            add(TokenKind::COMMENT, c.start, c.end, c.line, c.column, c.endLine, c.endColumn);
        }
        comments_.clear();
    }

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
    std::size_t base_;  // where the lexer's input starts in source
    std::size_t at_;    // the end of the last token, and its place
    int line_, column_;
};

}  // namespace

std::vector<LexToken> lexTokens(ChunkInput& input, const std::string& source,
                                const std::string& filename, bool keepErrors,
                                std::vector<std::pair<std::size_t, std::size_t>>* escapes)
{
    std::vector<LexToken> tokens;
    Resume from{0, 1, 1};
    for (;;) {
        // A lexer that failed is not asked again: lexing goes on with one
        // made clean, its input where the error token ends.
        ParserPair pair(input, filename);
        pair.lexer().setLine(from.line);
        pair.lexer().setColumn(from.column);
        TokenCollector collector(pair.lexer(), source, tokens, from);
        collector.escapes = escapes;
        try {
            while (collector.nextToken()->getType() != antlr::Token::EOF_TYPE) {}
            collector.finish();
            return tokens;
        } catch (antlr::TokenStreamRecognitionException&) {
            if (!keepErrors || !collector.skipError(from) || !input.seek(from.at)) throw;
        } catch (antlr::RecognitionException&) {
            if (!keepErrors || !collector.skipError(from) || !input.seek(from.at)) throw;
        }
    }
}

void lexTokenRuns(ChunkInput& input, const std::string& source, const std::string& filename,
                  const std::function<void(const std::vector<LexToken>&)>& run)
{
    const std::size_t RUN = 4096;
    std::vector<LexToken> tokens;
    ParserPair pair(input, filename);
    TokenCollector collector(pair.lexer(), source, tokens, {0, 1, 1}, RUN + 16);
    while (collector.nextToken()->getType() != antlr::Token::EOF_TYPE) {
        if (tokens.size() >= RUN) {
            run(tokens);
            tokens.clear();
        }
    }
    collector.finish();
    run(tokens);
}

void parseWithTokens(const std::string& source, const std::string& filename,
                     std::vector<LexToken>& tokens, const std::function<void()>& poll)
{
    PolledMemoryInput input(source.data(), source.size(), poll);
    ParserPair pair(input, filename);
    tokens.clear();
    TokenCollector collector(pair.lexer(), source, tokens);
    VORK::DropStatements drop;
    VORK::release(pair.parse(collector, nullptr, &drop));
    collector.finish();
}
