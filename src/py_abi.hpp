// The interpreter seam.  The rendering is written against the Python 2
// names below; a Python 3 build (VORK_PYTHON3) maps the few it uses onto the
// Python 3 API instead.
//
// For Python 2 this header declares the interpreter's ABI itself: the module
// is not linked against the interpreter, and these names resolve from the
// interpreter that loads it.  Widths follow CPython 2.x: Py_ssize_t is as wide
// as a pointer, so on a 32-bit interpreter it is int.
#ifndef VORK_PY_ABI_HPP
#define VORK_PY_ABI_HPP

#ifdef VORK_PYTHON3

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <cstring>

// Strings are byte strings up to their first NUL; Python 3 sees them as str,
// decoded losslessly.
inline PyObject* PyString_FromString(const char* s)
{
    return PyUnicode_DecodeUTF8(s, static_cast<Py_ssize_t>(std::strlen(s)), "surrogateescape");
}

inline PyObject* PyInt_FromLong(long v) { return PyLong_FromLong(v); }

// Whether a rendering on this thread looks for Ctrl-C at all.
inline bool& renderWatchesInterrupts()
{
    static thread_local bool on = true;
    return on;
}

// A long rendering looks for Ctrl-C without running any handler: no Python
// code may meet its half-made lists or the paused collector.  True when one
// came; the caller drops what it made and raises the interrupt again.
inline bool interruptPending()
{
    return renderWatchesInterrupts() && PyOS_InterruptOccurred() != 0;
}

#else

#include <sys/types.h>

extern "C" {

typedef struct _object PyObject;  // opaque: the module never looks inside
typedef ssize_t Py_ssize_t;
typedef PyObject* (*PyCFunction)(PyObject* self, PyObject* args);

struct PyMethodDef {
    const char* ml_name;
    PyCFunction ml_meth;
    int ml_flags;
    const char* ml_doc;
};

#define METH_OLDARGS 0x0000
#define PYTHON_API_VERSION 1012     // the interface of a 2.4 interpreter
#define PYTHON_API_VERSION_25 1013  // 2.5 and later

// Module registration.  A 64-bit interpreter of 2.5 and later exports only
// the _64 form; a 2.4 one, or any 32-bit one, the plain form.  Both are weak
// so that the module loads into either and picks at run time.
PyObject* Py_InitModule4(const char* name, PyMethodDef* methods, const char* doc, PyObject* self,
                         int apiver) __attribute__((weak));
PyObject* Py_InitModule4_64(const char* name, PyMethodDef* methods, const char* doc, PyObject* self,
                            int apiver) __attribute__((weak));
// Exported from 2.5 on; its presence tells which interface to claim.
PyObject* PyInt_FromSsize_t(Py_ssize_t v) __attribute__((weak));

char* PyString_AsString(PyObject* o);
// With a null length it refuses a string holding a NUL byte (TypeError).
int PyString_AsStringAndSize(PyObject* o, char** buffer, Py_ssize_t* length);
PyObject* PyString_FromString(const char* s);
PyObject* PyInt_FromLong(long v);
PyObject* PyList_New(Py_ssize_t size);
int PyList_SetItem(PyObject* list, Py_ssize_t index, PyObject* item);  // steals item
int PyList_Append(PyObject* list, PyObject* item);
PyObject* PyDict_New(void);
int PyDict_SetItemString(PyObject* dict, const char* key, PyObject* item);
Py_ssize_t PyTuple_Size(PyObject* o);

void Py_IncRef(PyObject* o);  // null allowed
void Py_DecRef(PyObject* o);  // null allowed
void PyErr_SetString(PyObject* type, const char* message);
PyObject* PyErr_NoMemory(void);
void PyErr_Clear(void);

extern PyObject* PyExc_TypeError;
extern PyObject* PyExc_ValueError;
extern PyObject* PyExc_MemoryError;
extern PyObject* PyExc_RuntimeError;

}  // extern "C"

// Python 2 runs its signal handlers only between calls.
inline bool interruptPending() { return false; }

#endif  // VORK_PYTHON3

#endif
