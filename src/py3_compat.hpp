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

// Pausing the cyclic collector while a value is built only saves time:
// before 3.10 there is no call for it, and the collector simply runs.
#if PY_VERSION_HEX >= 0x030A0000
inline int pauseCollector() { return PyGC_Disable(); }
inline void resumeCollector(int was)
{
    if (was && !PyGC_IsEnabled()) PyGC_Enable();
}
#else
inline int pauseCollector() { return 0; }
inline void resumeCollector(int) {}
#endif

#endif
