// The few calls of newer Python 3 releases that the module uses, for the
// older releases it also builds on (3.8 and 3.9).
#ifndef VORK_PY3_COMPAT_HPP
#define VORK_PY3_COMPAT_HPP

#include <Python.h>

#if PY_VERSION_HEX < 0x030A0000
inline PyObject* Py_NewRef(PyObject* o)
{
    Py_INCREF(o);
    return o;
}

inline int PyModule_AddObjectRef(PyObject* module, const char* name, PyObject* value)
{
    Py_INCREF(value);
    int rc = PyModule_AddObject(module, name, value);  // steals only on success
    if (rc != 0) Py_DECREF(value);
    return rc;
}
#endif

#if PY_VERSION_HEX < 0x03090000
inline PyObject* PyObject_CallOneArg(PyObject* callable, PyObject* arg)
{
    return PyObject_CallFunctionObjArgs(callable, arg, nullptr);
}
#endif

// The cyclic collector is paused while a value is built: rendering makes no
// cycles, and collections over the half-made value would cost most of the
// time.  Before 3.10 there is no C call for it: the gc module's own functions
// (in C, so no Python code runs) do the same.
#if PY_VERSION_HEX >= 0x030A0000
inline int pauseCollector() { return PyGC_Disable(); }
inline void resumeCollector(int was)
{
    if (was && !PyGC_IsEnabled()) PyGC_Enable();
}
#else
// Calls gc.NAME(); its truth, or -1 (with nothing left set) when it failed.
inline int callGC(const char* name)
{
    PyObject* gc = PyImport_ImportModule("gc");
    PyObject* r = gc ? PyObject_CallMethod(gc, name, nullptr) : nullptr;
    int truth = r ? PyObject_IsTrue(r) : -1;
    Py_XDECREF(r);
    Py_XDECREF(gc);
    if (truth < 0) PyErr_Clear();
    return truth;
}
inline int pauseCollector()
{
    if (callGC("isenabled") != 1) return 0;
    callGC("disable");
    return 1;
}
inline void resumeCollector(int was)
{
    if (was && callGC("isenabled") == 0) callGC("enable");
}
#endif

// Collects the youngest generation now, when the collector is on: a value
// built in steps moves on after each, so that the next collection (in a
// signal handler, say) does not go over everything built so far.  What the
// collection finds may run finalizers, as any allocation may.
inline void collectYoungest()
{
    PyObject* gc = PyImport_ImportModule("gc");
    PyObject* r = gc ? PyObject_CallMethod(gc, "collect", "i", 0) : nullptr;
    Py_XDECREF(r);
    Py_XDECREF(gc);
    if (!r) PyErr_Clear();
}

#endif
