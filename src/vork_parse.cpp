/*
 * Text is wrapped in a MemoryInput and goes through the ChunkInput form, which leaves the parse to
 * a ParserPair; a stream gets a lexer and parser built here.
 */
#include "vork_parse.hpp"

#include "chunk_input.hpp"
#include "parser_pair.hpp"

VORK::File* parseDescription(std::istream& input, const std::string& filename, ScanPath path)
{
    CLocaleScope c_locale;
    // WINDOW and NEW_WINDOW act alike here, as both objects are new anyway.
    bool runtime = path == ScanPath::RUNTIME;
    VORKLexer lexer(input);
    lexer.setRuntimePath(runtime);
    lexer.setFilename(filename);
    VORKParser parser(lexer);
    parser.setRuntimePath(runtime);
    parser.setFilename(filename);
    return parser.vorkfile();
}

VORK::File* parseDescription(ChunkInput& input, const std::string& filename, ScanPath path,
                             VORK::TreeSink* sink)
{
    return ParserPair(input, filename, path).parse(sink);
}

VORK::File* parseDescription(const std::string& text, const std::string& filename, ScanPath path)
{
    MemoryInput input(text.data(), text.size());
    return parseDescription(input, filename, path);
}
