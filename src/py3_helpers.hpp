// The module's private helpers for the package's tools, so that they ask
// the module instead of keeping copies of its rules.
#ifndef VORK_PY3_HELPERS_HPP
#define VORK_PY3_HELPERS_HPP

#include "py_abi.hpp"

namespace py3 {

// _warning_line(shown, lineno, colno, msg, rule): the warning line as bytes
// (shown and msg given as bytes).
PyObject* warningLineOf(PyObject* module, PyObject* args);

// _check_directives(comment): the vork-check directives of a comment's
// bytes, each (form, rules, end, why): form "disable", "disable-next-line",
// "disable-file" or None when it names none; rules the names read; end the
// offset where reading stopped; why None, or what makes it silence nothing.
PyObject* checkDirectivesOf(PyObject* module, PyObject* comment);

// _schema_directive(data): (path, line) of the first "vork-check:
// schema=PATH" of a description's bytes, or None.
PyObject* schemaDirectiveOf(PyObject* module, PyObject* data);

}  // namespace py3

#endif
