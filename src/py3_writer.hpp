// The writer of the Python 3 module: a value laid out as load() returns it,
// back to the bytes of a description file.
#ifndef VORK_WRITER_HPP
#define VORK_WRITER_HPP

#include "py_abi.hpp"

// dumps(value) -> bytes; dump(value, fp).  Nothing is written when the value
// cannot be: TypeError for an item of the wrong type, ValueError for the
// rest, each naming the place (game.run[2]: ...).
PyObject* vorkDumps(PyObject* module, PyObject* value);
PyObject* vorkDump(PyObject* module, PyObject* args);

#endif
