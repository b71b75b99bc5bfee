#include "vork_parse.hpp"

#include "VORKLexer.hpp"
#include "VORKParser.hpp"
#include "c_locale.hpp"
#include "memory_input.hpp"

namespace {

VORK::File* parse(VORKLexer& lexer, const std::string& filename)
{
    lexer.setFilename(filename);
    VORKParser parser(lexer);
    parser.setFilename(filename);
    return parser.vorkfile();
}

}  // namespace

VORK::File* parseDescription(std::istream& input, const std::string& filename)
{
    CLocaleScope c_locale;
    VORKLexer lexer(input);
    return parse(lexer, filename);
}

VORK::File* parseDescription(const std::string& text, const std::string& filename)
{
    CLocaleScope c_locale;
    MemoryInputBuffer input(text.data(), text.size());
    VORKLexer lexer(input);
    return parse(lexer, filename);
}
