// Prints the token stream of a description file, one token a line:
// line, column, type name and text.
#include <fstream>
#include <iostream>
#include <string>

#include <antlr/ANTLRException.hpp>

#include "VORKLexer.hpp"
#include "VORKParser.hpp"
#include "c_locale.hpp"

namespace {

// Prints each token of the file named on the command line, up to the end of input or the first
// error. main pulls tokens straight from the lexer without running a parse, and quoted escapes
// line ends and tabs in the text so that they can't break the tab-separated lines.
std::string quoted(const std::string& text)
{
    static const char hex[] = "0123456789abcdef";
    std::string out = "'";
    // Unsigned, so that bytes from 0x80 up don't give a negative index into hex.
    for (unsigned char c : text) {
        if (c == '\\' || c == '\'') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c == '\n') {
            out += "\\n";
        } else if (c == '\t') {
            out += "\\t";
        } else if (c == '\r') {
            out += "\\r";
        } else if (c < 0x20 || c >= 0x7f) {
            out += "\\x";
            // Byte 0xe9 gives \xe9: the high half is 14, the low half 9.
            out += hex[c >> 4];
            out += hex[c & 15];
        } else {
            out += static_cast<char>(c);
        }
    }
    return out + "'";
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::cerr << "usage: vork-tokens FILE\n";
        return 2;
    }
    std::ifstream input(argv[1]);
    if (!input) {
        std::cerr << argv[1] << ": cannot open\n";
        return 1;
    }
    CLocaleScope c_locale;
    try {
        VORKLexer lexer(input);
        lexer.setFilename(argv[1]);
        VORKParser names(lexer);  // only asked for display names
        for (;;) {
            antlr::RefToken t = lexer.nextToken();
            std::cout << t->getLine() << ':' << t->getColumn() << '\t'
                      << names.getTokenName(t->getType()) << '\t' << quoted(t->getText()) << '\n';
            // Tested after printing, so the end of input gets a line too.
            if (t->getType() == antlr::Token::EOF_TYPE) break;
        }
    } catch (antlr::ANTLRException& e) {
        // Puts the tokens read before the error out ahead of its message.
        std::cout.flush();
        std::cerr << e.toString() << '\n';
        return 1;
    }
    return 0;
}
