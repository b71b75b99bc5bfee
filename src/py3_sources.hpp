// What the Python 3 module reads: paths, file objects and bytes-like
// objects, each read and parsed without the interpreter lock.
#ifndef VORK_PY3_SOURCES_HPP
#define VORK_PY3_SOURCES_HPP

#include "py3_read.hpp"

namespace py3 {

// load() and lint(): a path (str, bytes, os.PathLike), or else an object
// with read().
PyObject* loadAny(PyObject* path, Outcome::Mode mode);

// loads() and lints() (named name in messages): str or a bytes-like object.
PyObject* loadsAny(PyObject* data, Outcome::Mode mode, const char* name);

}  // namespace py3

#endif
