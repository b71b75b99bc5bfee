/*
 * Turns a parse into a list of parts with their byte spans. The parser pulls tokens through
 * SpanStream, which reports each to passed() before handing it on; begin(), open(), close() and
 * statement() then look their token up by line and column among the last 16. open_ is the stack of
 * parts awaiting their closing brace: it gives a new part its parent, and open() and close() act
 * on its top.
 */
#include "shape.hpp"

#include <antlr/TokenStream.hpp>

#include "chunk_input.hpp"
#include "parser_pair.hpp"
#include "vork.hpp"

namespace {

// Stands between the lexer and the parser and tells the builder each
// token's bytes.
class SpanStream : public antlr::TokenStream {
public:
    SpanStream(VORKLexer& lexer, ShapeBuilder& shape) : lexer_(lexer), shape_(shape) {}

    antlr::RefToken nextToken() override
    {
        antlr::RefToken t = lexer_.nextToken();
        // The end of input is not recorded and takes no serial.
        if (t->getType() != antlr::Token::EOF_TYPE)
            shape_.passed(t, lexer_.tokenStart(), lexer_.offset());
        return t;
    }

private:
    VORKLexer& lexer_;
    ShapeBuilder& shape_;
};

}  // namespace

void shapeDescription(ChunkInput& input, const std::string& filename, ShapeBuilder& shape)
{
    ParserPair pair(input, filename);
    SpanStream stream(pair.lexer(), shape);
    VORK::DropStatements drop;  // the parts are all that is wanted
    VORK::release(pair.parse(stream, &shape, &drop));
}

void ShapeBuilder::passed(const antlr::RefToken& token, std::size_t start, std::size_t end)
{
    // Serial 16 takes the slot of serial 0, so only the last 16 tokens can be found.
    Passed& p = recent_[serial_ % RECENT];
    p.serial = serial_;
    p.line = token->getLine();
    p.column = token->getColumn();
    p.span = {start, end};
    // begin() left this serial when it met an if whose condition was still unread.
    if (serial_ == conditionAt_) {
        parts[static_cast<std::size_t>(conditionOf_)].value.start = start;
        conditionOf_ = -1;
        conditionAt_ = -1;
    }
    ++serial_;
}

// A token's place is its own: no two tokens start at the same line and
// column.
const ShapeBuilder::Passed* ShapeBuilder::find(const antlr::RefToken& token) const
{
    int line = token->getLine(), column = token->getColumn();
    for (long s = serial_ - 1; s >= 0 && s >= serial_ - RECENT; --s) {
        const Passed& p = recent_[s % RECENT];
        if (p.line == line && p.column == column) return &p;
    }
    return nullptr;
}

const ShapeBuilder::Passed* ShapeBuilder::bySerial(long serial) const
{
    // With serial_ at 20, serials 4 to 19 are still held.
    if (serial < 0 || serial >= serial_ || serial < serial_ - RECENT) return nullptr;
    return &recent_[serial % RECENT];
}

void ShapeBuilder::begin(Kind kind, const antlr::RefToken& word)
{
    // The parent is read before this part goes on open_, or the part would be its own parent.
    ShapePart part{kind, open_.empty() ? -1 : open_.back(), {}, {}, {}, {}};
    const Passed* at = find(word);
    if (at) part.word = at->span;
    parts.push_back(part);
    open_.push_back(static_cast<int>(parts.size() - 1));
    if (kind == IF && at) {
        // The condition starts at the token after the keyword, which the
        // parser may not have asked for yet.
        const Passed* first = bySerial(at->serial + 1);
        if (first) {
            parts.back().value.start = first->span.start;
        } else {
            // An if at serial 7 with nothing read past it waits for serial 8, and passed() then
            // fills in the start. An index is kept because parts may move its elements as it
            // grows.
            conditionOf_ = open_.back();
            conditionAt_ = at->serial + 1;
        }
    }
}

void ShapeBuilder::open(const antlr::RefToken& brace)
{
    if (open_.empty()) return;
    ShapePart& part = parts[static_cast<std::size_t>(open_.back())];
    const Passed* at = find(brace);
    if (!at) return;
    part.open = at->span;
    // The token before the brace is the game's name or the condition's last token: for if a == b {
    // the value runs from the start of a to the end of b.
    const Passed* before = bySerial(at->serial - 1);
    if (!before) return;
    if (part.kind == GAME) part.value = before->span;
    if (part.kind == IF) part.value.end = before->span.end;
}

void ShapeBuilder::close(const antlr::RefToken& brace)
{
    if (open_.empty()) return;
    const Passed* at = find(brace);
    if (at) parts[static_cast<std::size_t>(open_.back())].close = at->span;
    // Popped even when the brace's place is not found, or later parts would get the wrong parent.
    open_.pop_back();
}

void ShapeBuilder::statement(Kind kind, const antlr::RefToken& word,
                             const antlr::RefToken& valueToken, const std::string& /*value*/)
{
    if (!statements_ && kind != EXE && kind != VOLUME &&
        (open_.empty() || parts[static_cast<std::size_t>(open_.back())].kind != HEADER))
        return;
    ShapePart part{kind, open_.empty() ? -1 : open_.back(), {}, {}, {}, {}};
    if (const Passed* at = find(word)) part.word = at->span;
    if (valueToken)
        if (const Passed* at = find(valueToken)) part.value = at->span;
    parts.push_back(part);
}
