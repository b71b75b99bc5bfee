/*
 * Turns input text into values that tests can compare: token lists, error texts, printed trees and
 * test names. Both lex and render first run comparePaths on the input and then the lexer or the
 * whole parser, turning an ANTLR exception into text. The list from lex feeds lexError, which
 * looks only at its last token. The tree parsed by render goes through renderTree and is released
 * afterwards.
 */
#include "support.hpp"

#include <cctype>
#include <sstream>

#include <antlr/ANTLRException.hpp>
#include <gtest/gtest.h>

#include "VORKLexer.hpp"
#include "c_locale.hpp"
#include "compare_paths.hpp"
#include "standin.hpp"
#include "vork_parse.hpp"

std::ostream& operator<<(std::ostream& out, const Tok& t)
{
    return out << "{" << t.type << ", \"" << t.text << "\", " << t.line << ", " << t.column
               << "}";
}

// Every case the tests lex or parse is also a case for the window path.
std::vector<Tok> lex(const std::string& input, const std::string& filename)
{
    EXPECT_EQ(comparePaths(input), "") << "window and runtime paths differ";
    CLocaleScope c_locale;
    std::istringstream in(input);
    VORKLexer lexer(in);
    lexer.setFilename(filename);
    std::vector<Tok> out;
    try {
        for (;;) {
            antlr::RefToken t = lexer.nextToken();
            out.push_back({t->getType(), t->getText(), t->getLine(), t->getColumn()});
            // The end token is stored before the loop stops, and an error adds an entry too, so
            // the list is never empty and lexError may call back() on it.
            if (t->getType() == antlr::Token::EOF_TYPE) break;
        }
    } catch (antlr::ANTLRException& e) {
        out.push_back({-1, e.toString(), 0, 0});
    }
    return out;
}

std::string lexError(const std::string& input)
{
    std::vector<Tok> tokens = lex(input);
    return tokens.back().type == -1 ? tokens.back().text : "";
}

std::string renderTree(VORK::File& file)
{
    // The count is taken before rendering, so objects that were already alive are not reported as
    // leaks. The text has to be made before Py_DecRef gives the value up.
    long before = standin::liveObjects();
    PyObject* value = file.dumpPython();
    if (!value) return "RENDER FAILED";
    std::string text = standin::pformat(value);
    Py_DecRef(value);
    EXPECT_EQ(standin::liveObjects(), before) << "rendering left objects alive";
    return text;
}

std::string render(const std::string& source, const std::string& filename)
{
    EXPECT_EQ(comparePaths(source), "") << "window and runtime paths differ";
    std::istringstream in(source);
    VORK::File* file = nullptr;
    try {
        file = parseDescription(in, filename);
    } catch (antlr::ANTLRException& e) {
        // The exception leaves parseDescription before file is assigned, so there is no tree to
        // release here.
        return "ERROR " + e.toString();
    }
    std::string text = renderTree(*file);
    VORK::release(file);
    return text;
}

std::string caseName(const std::string& input)
{
    // A blank has an empty word: it ends the current run of letters and adds nothing itself, so "a
    // b" becomes "a_b".
    static const struct {
        char c;
        const char* word;
    } words[] = {{' ', ""}, {'\t', "tab"}, {'\n', "nl"}, {'\r', "cr"}, {'(', "lp"},
                 {')', "rp"}, {'{', "lc"}, {'}', "rc"}, {'"', "q"}, {'\'', "ap"},
                 {'`', "bq"}, {'\\', "bs"}, {'/', "sl"}, {'*', "star"}, {'#', "hash"},
                 {'-', "minus"}, {'.', "dot"}, {'=', "eq"}, {'!', "bang"}, {'<', "lt"},
                 {'>', "gt"}, {'~', "tilde"}, {'|', "bar"}, {'_', "us"}, {'$', "dollar"},
                 {';', "semi"}, {'@', "at"}, {',', "comma"}, {':', "colon"}};
    static const char hex[] = "0123456789ABCDEF";
    std::string name;
    auto part = [&](const std::string& p) {
        if (!name.empty() && name.back() != '_') name += '_';
        name += p;
    };
    std::string word;
    // The unsigned type keeps bytes above 127 valid for isalnum and keeps c >> 4 within the 16 hex
    // digits.
    for (unsigned char c : input) {
        if (std::isalnum(c)) {
            word += static_cast<char>(c);
            continue;
        }
        // Letters gathered so far go in ahead of the symbol, which keeps the input's order: "a{1}"
        // gives "a_lc_1_rc".
        if (!word.empty()) part(word);
        word.clear();
        bool named = false;
        for (const auto& w : words)
            if (w.c == static_cast<char>(c)) {
                if (*w.word) part(w.word);
                named = true;
            }
        // A character missing from the table is spelled by its code, so '%' becomes "x25".
        if (!named) part(std::string("x") + hex[c >> 4] + hex[c & 15]);
        // Length is checked only after a symbol, so a long run of letters can still overshoot; the
        // resize below makes the final cut.
        if (name.size() > 60) break;
    }
    if (!word.empty()) part(word);
    if (name.size() > 60) name.resize(60);
    // Input that is empty or only blanks leaves no name at all.
    if (name.empty()) name = "empty";
    return name;
}
