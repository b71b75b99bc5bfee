#include "vork_parse.hpp"

#include "chunk_input.hpp"
#include "parser_pair.hpp"

VORK::File* parseDescription(std::istream& input, const std::string& filename, ScanPath path)
{
    CLocaleScope c_locale;
    bool runtime = path == ScanPath::RUNTIME;
    VORKLexer lexer(input);
    lexer.setRuntimePath(runtime);
    lexer.setFilename(filename);
    VORKParser parser(lexer);
    parser.setRuntimePath(runtime);
    parser.setFilename(filename);
    return parser.vorkfile();
}

VORK::File* parseDescription(ChunkInput& input, const std::string& filename, ScanPath path)
{
    bool runtime = path == ScanPath::RUNTIME;
    ParserPair pair(input, filename, path == ScanPath::WINDOW);
    pair.lexer().setRuntimePath(runtime);
    VORKParser& parser = pair.parser();
    parser.setRuntimePath(runtime);
    VORK::ArenaScope arena;
    VORK::File* file = parser.vorkfile();
    file->arena = arena.take();
    return file;
}

VORK::File* parseDescription(const std::string& text, const std::string& filename, ScanPath path)
{
    MemoryInput input(text.data(), text.size());
    return parseDescription(input, filename, path);
}
