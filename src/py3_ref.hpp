// A strong reference to a Python object, for code that may leave by an
// exception or an early return.
#ifndef VORK_PY3_REF_HPP
#define VORK_PY3_REF_HPP

#include "py_abi.hpp"

// Whether this thread holds the interpreter lock.  Without it an owner
// that goes keeps its objects: that happens only in the forced unwind that
// ends a thread waiting for the lock when the interpreter exits, which must
// not touch objects the exiting thread is freeing.
inline bool holdsLock() { return PyGILState_Check() != 0; }

// A strong reference, dropped when it goes.
class Ref {
public:
    Ref() = default;
    explicit Ref(PyObject* owned) : o_(owned) {}
    Ref(const Ref&) = delete;
    Ref& operator=(const Ref&) = delete;
    ~Ref()
    {
        if (o_ && holdsLock()) Py_DECREF(o_);
    }
    void hold(PyObject* borrowed)
    {
        Py_XINCREF(borrowed);
        Py_XSETREF(o_, borrowed);
    }
    PyObject* get() const { return o_; }
    // The reference, now the caller's.
    PyObject* release()
    {
        PyObject* o = o_;
        o_ = nullptr;
        return o;
    }

private:
    PyObject* o_ = nullptr;
};

#endif
