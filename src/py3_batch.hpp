// The catalogue batch of the Python 3 module: many files checked or linted
// on threads of the module's own, for vork-check; many files formatted,
// for vork-fmt.
#ifndef VORK_PY3_BATCH_HPP
#define VORK_PY3_BATCH_HPP

#include "py_abi.hpp"

namespace py3 {

// _lint_paths(paths, jobs, warnings=True, rules=None, shown=None, schema=None,
//             directives=False)
PyObject* lintPaths(PyObject* module, PyObject* args);

// _vocabulary_paths(paths, jobs)
PyObject* vocabularyPaths(PyObject* module, PyObject* args);

// _reformat_paths(paths, jobs)
PyObject* reformatPaths(PyObject* module, PyObject* args);

}  // namespace py3

#endif
