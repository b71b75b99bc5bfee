// Jobs' endings turned into the results and exceptions of the Python 3 module:
// values rendered, warnings made, errors raised.
#ifndef VORK_PY3_RESULTS_HPP
#define VORK_PY3_RESULTS_HPP

#include <string>

#include "py3_jobs.hpp"

namespace py3 {

extern PyObject* ParseError;   // made once by the module
extern PyObject* LintWarning;  // the same
extern PyObject* Token;        // the same
extern PyObject* Part;         // the same

// A tuple of a named-tuple class, made as its base makes one (the class adds
// no field), its items made first: no Python code runs.  Consumes the
// references it is given; null when one is null or memory runs out.
PyObject* newNamedTuple(PyObject* type, PyObject* const* items, Py_ssize_t n);

// Bytes as the module's str: UTF-8, surrogateescape.
PyObject* text(const std::string& s);

// Turns a job's ending into the call's result; pathObject names the file in
// an OSError, filename (nameBytes as the parse saw it) in a ParseError.
PyObject* finish(Job& job, PyObject* pathObject, const std::string& nameBytes, PyObject* filename);

}  // namespace py3

#endif
