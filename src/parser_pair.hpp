// The lexer and parser of one parse.
//
// Each thread keeps a lexer and a parser across its parses, so that a parse
// of a small file does not pay for building them again (the keyword table,
// the token pool, the window).  A pair taken while its thread's pair is
// busy (a parse started from inside a read, or by a signal handler) is made
// new, and so is one asked for another path than the window's.  Either way
// it starts clean: line 1, nothing held from an earlier parse, failed or not.
#ifndef VORK_PARSER_PAIR_HPP
#define VORK_PARSER_PAIR_HPP

#include <memory>
#include <string>

#include "VORKLexer.hpp"
#include "VORKParser.hpp"
#include "c_locale.hpp"
#include "vork_parse.hpp"

class ChunkInput;
struct KeptPair;

class ParserPair {
public:
    // input and filename stay the caller's and must outlive the pair.  The
    // C locale holds for the pair's life.
    ParserPair(ChunkInput& input, const std::string& filename, ScanPath path = ScanPath::WINDOW);
    ~ParserPair();
    ParserPair(const ParserPair&) = delete;
    ParserPair& operator=(const ParserPair&) = delete;

    VORKLexer& lexer() { return *lexer_; }

    // A new tree for the caller to release(), parsed from source: the lexer
    // itself, or a token stream that stands between them.  Its nodes are
    // placed in an arena the tree owns.  Once per pair.  shape, when given,
    // is told of the file's parts as the parser reads them; sink, when
    // given, of each statement finished at the top of a clause.
    VORK::File* parse(antlr::TokenStream& source, ShapeListener* shape = nullptr,
                      VORK::TreeSink* sink = nullptr);
    VORK::File* parse(VORK::TreeSink* sink = nullptr) { return parse(*lexer_, nullptr, sink); }

private:
    CLocaleScope c_locale_;
    bool runtime_;
    KeptPair* kept_ = nullptr;
    std::unique_ptr<VORKLexer> newLexer_;
    std::unique_ptr<VORKParser> newParser_;
    VORKLexer* lexer_ = nullptr;
};

#endif
