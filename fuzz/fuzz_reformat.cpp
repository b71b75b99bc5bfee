// Arbitrary bytes through the formatter: a file that parses comes back laid
// out (the formatter checks itself that the tokens are kept, and fails with
// std::logic_error when not), with the same value, and the result is its
// own layout.  A file that does not parse fails as parsing fails.
#include <cstdint>
#include <cstdlib>
#include <stdexcept>
#include <string>

#include <antlr/ANTLRException.hpp>

#include "reformat.hpp"
#include "standin.hpp"
#include "vork_parse.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string input(reinterpret_cast<const char*>(data), size);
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
