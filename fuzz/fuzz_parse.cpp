// Arbitrary bytes through lexer, parser, rendering (into the interpreter
// stand-in) and release.  Either a value comes back, or one error of the
// runtime's family; nothing may crash, leak or stay alive.
#include <cstdint>
#include <cstdlib>
#include <string>

#include <antlr/ANTLRException.hpp>

#include "standin.hpp"
#include "vork_parse.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string input(reinterpret_cast<const char*>(data), size);
    VORK::File* tree = nullptr;
    try {
        tree = parseDescription(input, "fuzz.vork");
    } catch (antlr::ANTLRException& e) {
        if (e.toString().rfind("fuzz.vork:", 0) != 0) std::abort();  // every error has a position
        return 0;
    }
    PyObject* value = tree->dumpPython();
    if (!value) std::abort();
    Py_DecRef(value);
    VORK::release(tree);
    if (standin::liveObjects() != 0) std::abort();
    return 0;
}
