// Arbitrary bytes through the formatter: a file that parses comes back laid
// out (the formatter checks itself that the tokens are kept, and fails with
// std::logic_error when not), with the same value, and the result is its
// own layout.  A file that does not parse fails as parsing fails.  Its
// tokens, errors kept, hold every byte once and in order, and are the
// strict tokens where those can be had.
#include <cstdint>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <vector>

#include <antlr/ANTLRException.hpp>

#include "chunk_input.hpp"
#include "reformat.hpp"
#include "standin.hpp"
#include "tokens.hpp"
#include "vork_parse.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string input(reinterpret_cast<const char*>(data), size);
    MemoryInput kept(input.data(), input.size());
    std::vector<LexToken> tolerant = lexTokens(kept, input, "fuzz.vork", true);
    std::size_t at = 0;
    for (const LexToken& t : tolerant) {
        if (t.start != at || t.end <= t.start) std::abort();
        at = t.end;
    }
    if (at != input.size()) std::abort();
    try {
        MemoryInput strictInput(input.data(), input.size());
        std::vector<LexToken> strict = lexTokens(strictInput, input, "fuzz.vork");
        if (strict.size() != tolerant.size()) std::abort();
        for (std::size_t i = 0; i < strict.size(); ++i)
            if (strict[i].kind != tolerant[i].kind || strict[i].end != tolerant[i].end ||
                strict[i].endLine != tolerant[i].endLine ||
                strict[i].endColumn != tolerant[i].endColumn)
                std::abort();
    } catch (antlr::ANTLRException&) {
    }
    std::string once;
    try {
        once = reformatDescription(input, "fuzz.vork");
    } catch (antlr::ANTLRException& e) {
        if (e.toString().rfind("fuzz.vork:", 0) != 0) std::abort();
        return 0;
    }  // a std::logic_error goes on and stops the fuzzer: the formatter broke its promise
    if (reformatDescription(once, "fuzz.vork") != once) std::abort();
    // The result loads to the same value, into the interpreter stand-in, and
    // leaves nothing alive.
    VORK::Owner<VORK::File> before(parseDescription(input, "fuzz.vork"));
    VORK::Owner<VORK::File> tree(parseDescription(once, "fuzz.vork"));
    if (!VORK::sameValue(*before.get(), *tree.get())) std::abort();
    PyObject* value = tree->dumpPython();
    if (!value) std::abort();
    Py_DecRef(value);
    if (standin::liveObjects() != 0) std::abort();
    return 0;
}
