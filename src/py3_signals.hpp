// Signal checks of the Python 3 module while it works without the
// interpreter lock.
#ifndef VORK_PY3_SIGNALS_HPP
#define VORK_PY3_SIGNALS_HPP

#include "py_abi.hpp"

#include <unistd.h>

#include <atomic>
#include <cstddef>
#include <exception>

namespace py3 {

inline bool interpreterExiting()
{
#if PY_VERSION_HEX >= 0x030D0000
    return Py_IsFinalizing() != 0;
#else
    return _Py_IsFinalizing() != 0;
#endif
}

// Whether this thread let the lock go while the interpreter was exiting
// already: then it is the thread that ends it (a __del__ at exit calling
// the module), which takes the lock back as usual.
inline bool& releasedWhileExiting()
{
    static thread_local bool exiting = false;
    return exiting;
}

inline PyThreadState* releaseLock()
{
    releasedWhileExiting() = interpreterExiting();
    return PyEval_SaveThread();
}

// Another thread that takes the lock back once the interpreter exits is
// ended there by a forced unwind through the module's frames, which would
// abort the process.  It waits here instead, holding nothing, until the
// process ends.  A forced unwind that comes all the same (the exit began
// between the look and the take) passes through every handler of the
// module's: each rethrows abi::__forced_unwind.
[[noreturn]] inline void waitForTheEnd()
{
    for (;;) ::pause();
}

inline void retakeLock(PyThreadState* state)
{
    if (!releasedWhileExiting() && interpreterExiting()) waitForTheEnd();
    PyEval_RestoreThread(state);
}

// The lock taken anew on a thread of the module's own, which never ends
// the interpreter.
inline PyGILState_STATE ensureLock()
{
    if (interpreterExiting()) waitForTheEnd();
    return PyGILState_Ensure();
}

// Signals are checked while the parse runs without the interpreter lock:
// when a read is interrupted, and after every megabyte of input.
// Checking takes the lock for a moment; a handler that raises (Ctrl-C's
// KeyboardInterrupt) stops the parse, its exception already set.
struct Interrupted : std::exception {};

class SignalChecks {
public:
    explicit SignalChecks(PyThreadState*& released) : released_(&released) {}

    // On a thread of the module's own, which handles no signals: a stop
    // asked for by the caller's thread ends the work at the next check.
    explicit SignalChecks(const std::atomic<bool>& stop) : stop_(&stop) {}

    void count(std::size_t bytes)
    {
        since_ += bytes;
        // A thread of the module's own only loads a flag: it looks often.
        if (since_ >= (released_ ? EVERY : OWN_EVERY)) check();
    }

    void check()
    {
        since_ = 0;
        if (!released_) {
            if (stop_->load(std::memory_order_relaxed)) throw Interrupted();
            return;
        }
        retakeLock(*released_);
        int raised = PyErr_CheckSignals();
        *released_ = releaseLock();
        if (raised) throw Interrupted();
    }

    bool ownThread() const { return released_ == nullptr; }

    // Runs f with the interpreter lock: the caller's thread takes back the
    // lock it released, a thread of the module's own takes it anew.
    template <class F>
    void withLock(F f)
    {
        if (released_) {
            retakeLock(*released_);
            f();
            *released_ = releaseLock();
        } else {
            PyGILState_STATE state = ensureLock();
            f();
            PyGILState_Release(state);
        }
    }

private:
    static const std::size_t EVERY = 1 << 20;
    static const std::size_t OWN_EVERY = 1 << 16;
    PyThreadState** released_ = nullptr;
    const std::atomic<bool>* stop_ = nullptr;
    std::size_t since_ = 0;
};

}  // namespace py3

#endif
