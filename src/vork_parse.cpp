#include "vork_parse.hpp"

#include "VORKLexer.hpp"
#include "VORKParser.hpp"
#include "c_locale.hpp"
#include "chunk_input.hpp"

namespace {

VORK::File* parse(VORKLexer& lexer, const std::string& filename, ScanPath path)
{
    lexer.setRuntimePath(path == ScanPath::RUNTIME);
    lexer.setFilename(filename);
    VORKParser parser(lexer);
    parser.setRuntimePath(path == ScanPath::RUNTIME);
    parser.setFilename(filename);
    return parser.vorkfile();
}

}  // namespace

VORK::File* parseDescription(std::istream& input, const std::string& filename, ScanPath path)
{
    CLocaleScope c_locale;
    VORKLexer lexer(input);
    return parse(lexer, filename, path);
}

VORK::File* parseDescription(ChunkInput& input, const std::string& filename, ScanPath path)
{
    CLocaleScope c_locale;
    VORKLexer lexer(input);
    return parse(lexer, filename, path);
}

VORK::File* parseDescription(const std::string& text, const std::string& filename, ScanPath path)
{
    MemoryInput input(text.data(), text.size());
    return parseDescription(input, filename, path);
}
