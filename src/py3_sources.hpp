// What the Python 3 module reads: paths, file objects and bytes-like
// objects, each read and given to a job without the interpreter lock.
#ifndef VORK_PY3_SOURCES_HPP
#define VORK_PY3_SOURCES_HPP

#include "py3_jobs.hpp"

namespace py3 {

// load() and lint() (named function in messages): a path (str, bytes,
// os.PathLike), or else an object with read().
PyObject* loadAny(PyObject* path, Job& job, const char* function);

// loads(), lints() and the rest (named name in messages): str or a
// bytes-like object.
PyObject* loadsAny(PyObject* data, Job& job, const char* name);

}  // namespace py3

#endif
