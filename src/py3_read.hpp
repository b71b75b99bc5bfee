// Reading and parsing without the interpreter lock: a path or bytes in
// memory in, an Outcome out, touching no Python object.
#ifndef VORK_PY3_READ_HPP
#define VORK_PY3_READ_HPP

#include <memory>
#include <string>
#include <vector>

#include "lint.hpp"
#include "shape.hpp"
#include "tokens.hpp"
#include "py3_signals.hpp"
#include "vork.hpp"

namespace py3 {

struct SchemaHandle;

// What a parse (or a lint) left behind, gathered without the interpreter
// lock.
struct Outcome {
    // LINT lints instead of building a tree, LINES lints and writes the
    // findings as text lines, SHAPE lints and keeps the file's parts (as
    // far as they were read, should the parse fail), OUTLINE only parses
    // and keeps the parts but for the statements outside the header,
    // VOCABULARY lints and keeps each use of the vocabulary,
    // CHECK only parses,
    // TOKENS only lexes,
    // REFORMAT lays the text out again; FORMAT_FILE reads a whole file and
    // lays it out, keeping both texts only when they differ.
    enum Mode { LOAD, LINT, LINES, SHAPE, OUTLINE, VOCABULARY, CHECK, TOKENS, REFORMAT, FORMAT_FILE };
    explicit Outcome(Mode m) : mode(m) {}
    const Mode mode;
    enum Kind {
        OK, OS_ERROR, PARSE_ERROR, NO_MEMORY, OTHER_ERROR, INTERRUPTED,
        NOT_REGULAR  // not read: a batch reads regular files only
    } kind = OK;
    VORK::File* tree = nullptr;
    // LOAD on the caller's thread: the value rendered so far, gone with the
    // outcome, whose owner holds the interpreter lock by then.
    std::unique_ptr<VORK::PartialRender> partial;
    std::vector<LintFinding> findings;
    std::vector<ShapePart> parts;  // SHAPE, OUTLINE
    const SchemaHandle* schema = nullptr;  // LINT, LINES, SHAPE: the caller's, held meanwhile
    SchemaDirective schemaDirective;       // LINT, LINES, SHAPE: the schema the file names
    std::vector<VocabularyItem> vocabulary;  // VOCABULARY
    std::string lines;  // LINES: the findings written out
    std::vector<LexToken> tokens;  // TOKENS
    bool keepErrors = false;       // TOKENS: bytes that do not lex become error tokens
    bool wantEscapes = false;      // TOKENS: the escapes' spans are wanted too
    bool tokenList = false;        // TOKENS: as a list made at once, not a TokenSequence
    std::vector<std::pair<std::size_t, std::size_t>> escapes;  // TOKENS
    PyObject* tokenText = nullptr;  // TOKENS of a str beyond ASCII, the caller's: offsets
                                    // count its code points
    std::string formatted;         // REFORMAT, FORMAT_FILE
    std::string source;            // FORMAT_FILE: the file's bytes
    bool changed = false;          // FORMAT_FILE: formatted differs from source
    int error_number = 0;
    std::string text;     // the error's full text
    std::string message;  // the error's message alone
    int line = -1;
    int column = -1;
};

// Opens, reads and parses one file; a FIFO may block in the open, and a
// signal meanwhile is checked like one during a read.  On a thread of the
// module's own only regular files are read.
void readAndParse(const std::string& path, SignalChecks& signals, Outcome& out);

// Parses bytes held in memory.
void parseText(const std::string& source, const std::string& filename, SignalChecks& signals,
               Outcome& out);

// The same for a mode that reads its input only as the lexer asks for it
// (not readsTextWhole): the bytes stay the caller's, and must not go away
// meanwhile.
void parseBytes(const char* data, std::size_t size, const std::string& filename,
                SignalChecks& signals, Outcome& out);

// Whether a mode needs its whole text as one string beside its input
// (TOKENS, REFORMAT, FORMAT_FILE).
bool readsTextWhole(Outcome::Mode mode);

}  // namespace py3

#endif
