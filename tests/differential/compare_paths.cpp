/*
 * Turns an input into text twice for each way of reading it, as a listing of its tokens and as a
 * rendered parse, and compares these strings with the ones the runtime path gives. withInput
 * builds the input object for a way and passes it to a callback under its own type, so that the
 * overloads of lexed can tell a stream from a chunk input. ANTLR errors become text too, so an
 * error has to match in class and wording just as a token does.
 */
#include "compare_paths.hpp"

#include <functional>
#include <memory>
#include <sstream>
#include <typeinfo>

#include <antlr/ANTLRException.hpp>

#include "VORKLexer.hpp"
#include "c_locale.hpp"
#include "chunk_input.hpp"
#include "parser_pair.hpp"
#include "standin.hpp"
#include "vork_parse.hpp"

namespace {

// Hands out 1 to 7 bytes a read, in a fixed pattern.
class TrickleInput : public ChunkInput {
public:
    // Keeps a reference, so the string must outlive the input.
    explicit TrickleInput(const std::string& data) : data_(data) {}
    std::size_t read(char* into, std::size_t capacity) override
    {
        // The sizes run 1, 6, 4, 2, 7, 5, 3 and then repeat, 28 bytes a round.
        std::size_t n = 1 + (reads_++ * 5) % 7;
        if (n > capacity) n = capacity;
        // at_ never passes the size, so the subtraction cannot wrap. At the end n becomes 0, which
        // the scanner takes as the end of input.
        if (n > data_.size() - at_) n = data_.size() - at_;
        data_.copy(into, n, at_);
        at_ += n;
        return n;
    }

private:
    const std::string& data_;
    std::size_t at_ = 0;
    unsigned reads_ = 0;
};

enum class Way { RUNTIME, MEMORY, NEW_OBJECTS, STREAM, TRICKLE };
// Indexed by the value of Way, so both lists must keep the same order.
const char* const WAY_NAMES[] = {"runtime path", "window over memory",
                                 "window over memory, new lexer and parser",
                                 "window over a stream", "window over trickled input"};

std::string errorText(const antlr::ANTLRException& e)
{
    // typeid of the reference gives the class actually thrown, so two kinds of error with the same
    // message still differ.
    return std::string("ERROR ") + typeid(e).name() + " " + e.toString();
}

// Runs f on a lexer built the given way.
template <class F>
auto withInput(const std::string& input, Way way, F f)
{
    CLocaleScope c_locale;
    if (way == Way::STREAM) {
        std::istringstream in(input);
        return f(in);
    }
    if (way == Way::TRICKLE) {
        TrickleInput in(input);
        return f(in);
    }
    // Serves the runtime path and both kinds of window over memory; scanPath tells these three
    // apart.
    MemoryInput in(input.data(), input.size());
    return f(in);
}

ScanPath scanPath(Way way)
{
    return way == Way::RUNTIME ? ScanPath::RUNTIME
           : way == Way::NEW_OBJECTS ? ScanPath::NEW_WINDOW
                                     : ScanPath::WINDOW;
}

std::string lexAll(VORKLexer& lexer)
{
    std::ostringstream out;
    try {
        for (;;) {
            antlr::RefToken t = lexer.nextToken();
            // The length goes before the text, so a text with spaces or line feeds cannot be
            // mistaken for other fields. The word if at the start gives "7 1:1 2:if".
            out << t->getType() << ' ' << t->getLine() << ':' << t->getColumn() << ' '
                << t->getText().size() << ':' << t->getText() << '\n';
            if (t->getType() == antlr::Token::EOF_TYPE) break;
        }
    } catch (antlr::ANTLRException& e) {
        // Added after the tokens already listed, so those before the error are compared too.
        out << errorText(e) << '\n';
    }
    return out.str();
}

// A stream gets a lexer of its own; any other input the lexer a parse of it
// would take (the thread's kept one on the window path).
std::string lexed(std::istream& in, Way)
{
    VORKLexer lexer(in);
    lexer.setFilename("p.vork");
    return lexAll(lexer);
}

std::string lexed(ChunkInput& in, Way way)
{
    ParserPair pair(in, "p.vork", scanPath(way));
    return lexAll(pair.lexer());
}

std::string tokens(const std::string& input, Way way)
{
    return withInput(input, way, [&](auto& in) { return lexed(in, way); });
}

std::string parsed(const std::string& input, Way way)
{
    return withInput(input, way, [&](auto& in) -> std::string {
        VORK::File* tree = nullptr;
        try {
            tree = parseDescription(in, "p.vork", scanPath(way));
        } catch (antlr::ANTLRException& e) {
            return errorText(e);
        }
        PyObject* value = tree->dumpPython();
        // The tree is released before value is tested, so it is freed whether or not the rendering
        // worked.
        VORK::release(tree);
        if (!value) return "RENDER FAILED";
        std::string text = standin::pformat(value);
        Py_DecRef(value);
        return text;
    });
}

std::string firstDifference(const std::string& a, const std::string& b)
{
    std::size_t i = 0;
    while (i < a.size() && i < b.size() && a[i] == b[i]) ++i;
    // For a difference at byte 100 both excerpts start at byte 60 and run for up to 120 bytes.
    // When one string is the start of the other, i is the shorter length, still a valid position
    // in both.
    std::size_t from = i > 40 ? i - 40 : 0;
    return "at byte " + std::to_string(i) + ":\n  runtime: " + a.substr(from, 120) +
           "\n  window:  " + b.substr(from, 120);
}

}  // namespace

std::string comparePaths(const std::string& input)
{
    const std::string lexed = tokens(input, Way::RUNTIME);
    const std::string value = parsed(input, Way::RUNTIME);
    // The thread's kept lexer and parser read the memory and the trickled
    // input, lexing alone and parsing, after whatever the last input left
    // them with.
    for (Way way : {Way::MEMORY, Way::NEW_OBJECTS, Way::STREAM, Way::TRICKLE}) {
        // Tokens are compared before the parse, so a difference in lexing is reported as one and
        // not as its effect on the tree.
        std::string t = tokens(input, way);
        if (t != lexed)
            return std::string("tokens differ, ") + WAY_NAMES[int(way)] + ", " +
                   firstDifference(lexed, t);
        std::string v = parsed(input, way);
        if (v != value)
            return std::string("parse differs, ") + WAY_NAMES[int(way)] + ", " +
                   firstDifference(value, v);
    }
    return "";
}
