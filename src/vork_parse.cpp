#include "vork_parse.hpp"

#include "VORKLexer.hpp"
#include "VORKParser.hpp"
#include "c_locale.hpp"

VORK::File* parseDescription(std::istream& input, const std::string& filename)
{
    CLocaleScope c_locale;
    VORKLexer lexer(input);
    lexer.setFilename(filename);
    VORKParser parser(lexer);
    parser.setFilename(filename);
    return parser.vorkfile();
}
