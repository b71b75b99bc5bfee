#include "vork_parse.hpp"

#include "VORKLexer.hpp"
#include "VORKParser.hpp"
#include "c_locale.hpp"
#include "chunk_input.hpp"

namespace {

VORK::File* parse(VORKLexer& lexer, const std::string& filename, ScanPath path)
{
    bool runtime = path == ScanPath::RUNTIME;
    lexer.setRuntimePath(runtime);
    lexer.setFilename(filename);
    VORKParser parser(lexer);
    parser.setRuntimePath(runtime);
    parser.setFilename(filename);
    return parser.vorkfile();
}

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

// A lexer and a parser kept by a thread across its parses, so that a parse
// of a small file does not pay for building them (the keyword table, the
// token pool, the window) again.  A parse that starts while the thread's
// pair is busy (one made from inside a read, or a signal handler's) gets
// new objects.
struct KeptPair {
    RelayInput input;
    VORKLexer lexer{input};
    VORKParser parser{lexer};
    bool busy = false;
};

// Holds the pair for one parse, and leaves it clean however the parse ends:
// no token held, no input pointed at.
class KeptPairUse {
public:
    KeptPairUse(KeptPair& pair, ChunkInput& input, const std::string& filename) : pair_(pair)
    {
        pair_.busy = true;
        pair_.input.point(&input);
        pair_.lexer.restart();
        pair_.lexer.setFilename(filename);
        pair_.parser.restart();
        pair_.parser.setFilename(filename);
    }
    ~KeptPairUse()
    {
        pair_.parser.restart();
        pair_.lexer.restart();
        pair_.input.point(nullptr);
        pair_.busy = false;
    }
    KeptPairUse(const KeptPairUse&) = delete;
    KeptPairUse& operator=(const KeptPairUse&) = delete;

private:
    KeptPair& pair_;
};

KeptPair& keptPair()
{
    static thread_local KeptPair pair;
    return pair;
}

}  // namespace

VORK::File* parseDescription(std::istream& input, const std::string& filename, ScanPath path)
{
    CLocaleScope c_locale;
    VORKLexer lexer(input);
    return parse(lexer, filename, path == ScanPath::RUNTIME ? path : ScanPath::WINDOW);
}

VORK::File* parseDescription(ChunkInput& input, const std::string& filename, ScanPath path)
{
    CLocaleScope c_locale;
    if (path == ScanPath::WINDOW) {
        KeptPair& pair = keptPair();
        if (!pair.busy) {
            KeptPairUse use(pair, input, filename);
            return pair.parser.vorkfile();
        }
    }
    VORKLexer lexer(input);
    return parse(lexer, filename, path == ScanPath::RUNTIME ? path : ScanPath::WINDOW);
}

VORK::File* parseDescription(const std::string& text, const std::string& filename, ScanPath path)
{
    MemoryInput input(text.data(), text.size());
    return parseDescription(input, filename, path);
}
