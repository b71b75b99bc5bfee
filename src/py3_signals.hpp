// Signal checks of the Python 3 module while it works without the
// interpreter lock.
#ifndef VORK_PY3_SIGNALS_HPP
#define VORK_PY3_SIGNALS_HPP

#include "py_abi.hpp"

#include <atomic>
#include <cstddef>
#include <exception>

namespace py3 {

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
        if (since_ >= EVERY) check();
    }

    void check()
    {
        since_ = 0;
        if (!released_) {
            if (stop_->load(std::memory_order_relaxed)) throw Interrupted();
            return;
        }
        PyEval_RestoreThread(*released_);
        int raised = PyErr_CheckSignals();
        *released_ = PyEval_SaveThread();
        if (raised) throw Interrupted();
    }

    bool ownThread() const { return released_ == nullptr; }

    // Runs f with the interpreter lock: the caller's thread takes back the
    // lock it released, a thread of the module's own takes it anew.
    template <class F>
    void withLock(F f)
    {
        if (released_) {
            PyEval_RestoreThread(*released_);
            f();
            *released_ = PyEval_SaveThread();
        } else {
            PyGILState_STATE state = PyGILState_Ensure();
            f();
            PyGILState_Release(state);
        }
    }

private:
    static const std::size_t EVERY = 1 << 20;
    PyThreadState** released_ = nullptr;
    const std::atomic<bool>* stop_ = nullptr;
    std::size_t since_ = 0;
};

}  // namespace py3

#endif
