// The interpreter refuses the N-th object creation while a valid file
// renders (N from the first two bytes, the file from the rest).  Rendering
// must give up with MemoryError and leave nothing alive, or succeed.
#include <cstdint>
#include <cstdlib>
#include <string>

#include <antlr/ANTLRException.hpp>

#include "standin.hpp"
#include "vork_parse.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 2) return 0;
    long failAt = 1 + (data[0] | (data[1] << 8));
    const std::string input(reinterpret_cast<const char*>(data + 2), size - 2);
    VORK::File* tree = nullptr;
    try {
        tree = parseDescription(input, "fuzz.vork");
    } catch (antlr::ANTLRException&) {
        return 0;  // only valid files are of interest here
    }
    standin::failCreationAt(failAt);
    PyObject* value = tree->dumpPython();
    standin::failCreationAt(0);
    std::string type;
    bool raised = standin::pendingError(&type, nullptr);
    if (value ? raised : !(raised && type == "MemoryError")) std::abort();
    standin::clearError();
    Py_DecRef(value);
    VORK::release(tree);
    if (standin::liveObjects() != 0) std::abort();
    return 0;
}
