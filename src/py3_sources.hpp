// What the Python 3 module reads: paths, file objects and bytes-like
// objects, each read and parsed without the interpreter lock.
#ifndef VORK_PY3_SOURCES_HPP
#define VORK_PY3_SOURCES_HPP

#include "py3_read.hpp"

namespace py3 {

// load() and lint(): a path (str, bytes, os.PathLike), or else an object
// with read().
// schema, when given, is what lint() checks against, held by the caller.
PyObject* loadAny(PyObject* path, Outcome::Mode mode, const SchemaHandle* schema = nullptr);

// loads() and lints() (named name in messages): str or a bytes-like object.
// keepErrors: for tokens(), bytes that do not lex become error tokens.
// wantEscapes: for _tokens_and_escapes(), the escapes' spans too.
PyObject* loadsAny(PyObject* data, Outcome::Mode mode, const char* name,
                   const SchemaHandle* schema = nullptr, bool keepErrors = false,
                   bool wantEscapes = false, bool tokenList = false);

}  // namespace py3

#endif
