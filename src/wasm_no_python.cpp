// A page has no Python: the tree's rendering into Python values, which
// the tree's classes declare, is never called there.  These stand in for
// it so that the classes link; the page renders with treeJson().
#include <cstdlib>

#include "vork.hpp"

namespace VORK {

PyObject* File::dumpPython() { std::abort(); }
PyObject* DefineStatement::dumpPython() { std::abort(); }
PyObject* GameNoteStatement::dumpPython() { std::abort(); }
PyObject* ConditionalStatement::dumpPython() { std::abort(); }
PyObject* Conditional::dumpPython() { std::abort(); }

}  // namespace VORK
