#include "parser_pair.hpp"

#include "chunk_input.hpp"

namespace {

// The input of a kept lexer: it reads from whichever input the current
// parse was given.
class RelayInput : public ChunkInput {
public:
    void point(ChunkInput* to) { to_ = to; }
    std::size_t read(char* into, std::size_t capacity) override
    {
        return to_ ? to_->read(into, capacity) : 0;
    }

private:
    ChunkInput* to_ = nullptr;
};

}  // namespace

struct KeptPair {
    RelayInput input;
    VORKLexer lexer{input};
    VORKParser parser{lexer};
    bool busy = false;

    static KeptPair& ofThisThread()
    {
        static thread_local KeptPair pair;
        return pair;
    }

    // Clean for a parse, or after one: no token held, no notes taken, no
    // input pointed at but `to`.
    void startOver(ChunkInput* to)
    {
        parser.restart(lexer);
        lexer.setNotes(nullptr);
        lexer.restart();
        input.point(to);
    }
};

ParserPair::ParserPair(ChunkInput& input, const std::string& filename, ScanPath path)
    : runtime_(path == ScanPath::RUNTIME)
{
    if (path == ScanPath::WINDOW) {
        KeptPair& pair = KeptPair::ofThisThread();
        if (!pair.busy) {
            pair.startOver(&input);
            pair.lexer.setFilename(filename);  // should it throw, the pair stays free
            pair.busy = true;
            kept_ = &pair;
            lexer_ = &pair.lexer;
            return;
        }
    }
    newLexer_.reset(new VORKLexer(input));
    lexer_ = newLexer_.get();
    lexer_->setRuntimePath(runtime_);
    lexer_->setFilename(filename);
}

ParserPair::~ParserPair()
{
    if (kept_) {
        kept_->startOver(nullptr);
        kept_->busy = false;
    }
}

namespace {

// A parser kept for the next parse is told of no one's shape, and hands
// statements to no one's sink.
struct ShapeScope {
    ShapeScope(VORKParser& parser, ShapeListener* shape, VORK::TreeSink* sink) : parser_(parser)
    {
        parser_.setShape(shape);
        parser_.setSink(sink);
    }
    ~ShapeScope()
    {
        parser_.setShape(nullptr);
        parser_.setSink(nullptr);
    }
    ShapeScope(const ShapeScope&) = delete;
    ShapeScope& operator=(const ShapeScope&) = delete;
    VORKParser& parser_;
};

}  // namespace

VORK::File* ParserPair::parse(antlr::TokenStream& source, ShapeListener* shape,
                              VORK::TreeSink* sink)
{
    VORKParser* p;
    if (kept_) {
        p = &kept_->parser;
        p->restart(source);
    } else {
        newParser_.reset(new VORKParser(source));
        p = newParser_.get();
        p->setRuntimePath(runtime_);
    }
    p->setFilename(lexer_->getFilename());
    VORK::ArenaScope arena;
    ShapeScope listening(*p, shape, sink);
    VORK::File* file = p->vorkfile();
    file->arena = arena.take();
    return file;
}
